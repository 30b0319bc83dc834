import { describe, expect, it, vi } from "vitest";
import { MenuScreen, type MenuCommands } from "$lib/menu/menu-screen.svelte";
import type { Menu } from "$lib/menu/types";
import { menuCategory, menuItem } from "../fixtures";

const cat = (id: number) => menuCategory(id, id);
const item = (id: number, category: number | null) => menuItem(id, category);

function setup(over: Partial<Record<keyof MenuCommands, unknown>> = {}) {
  const menu: Menu = {
    categories: [cat(1), cat(2)],
    items: [item(10, 1), item(11, 2)],
    synced_at: null,
  };
  const commands = {
    getMenu: vi.fn(async () => menu),
    createCategory: vi.fn(async ({ input }) => ({ ...cat(3), ...input })),
    updateCategory: vi.fn(),
    deleteCategory: vi.fn(async () => null),
    createItem: vi.fn(),
    updateItem: vi.fn(),
    deleteItem: vi.fn(async () => null),
    setItemAvailable: vi.fn(async () => {
      throw new Error("disk dolu");
    }),
    ...over,
  } as unknown as MenuCommands;
  const toast = vi.fn();
  let canEdit = true;
  const screen = new MenuScreen({
    commands,
    toast,
    canEdit: () => canEdit,
    multi: () => false,
  });
  return { screen, commands, toast, lock: () => (canEdit = false) };
}

describe("MenuScreen", () => {
  it("puts back an availability change the program refuses and says so", async () => {
    const { screen, toast } = setup();
    await screen.load();
    await screen.toggleAvailable(screen.menu.items[0]);
    expect(screen.menu.items[0].is_available).toBe(true);
    expect(screen.availabilityBusy).toBeNull();
    expect(toast).toHaveBeenCalledWith("err", "Güncellenemedi: disk dolu");
  });

  it("shows the new category at once; deleting the shown one goes back to all", async () => {
    const { screen, commands } = setup();
    await screen.load();
    screen.openCategory(null);
    await screen.saveCategory({
      ...screen.categoryDialog!.initial,
      name: "Yeni",
    });
    expect(screen.categoryDialog).toBeNull();
    expect(screen.filter).toBe(3);

    screen.askDeleteCategory(screen.categories.find((c) => c.id === 3)!);
    await screen.runDelete();
    expect(commands.deleteCategory).toHaveBeenCalledWith({ id: 3 });
    expect(screen.filter).toBe("all");
    expect(screen.confirmDelete).toBeNull();
  });

  it("keeps the question open after a failed delete, ready to try again", async () => {
    const { screen, toast } = setup({
      deleteItem: vi.fn(async () => {
        throw new Error("kilitli");
      }),
    });
    await screen.load();
    screen.askDeleteItem(screen.menu.items[1]);
    await screen.runDelete();
    expect(screen.confirmDelete).toMatchObject({ id: 11, deleting: false });
    expect(screen.menu.items).toHaveLength(2);
    expect(toast).toHaveBeenCalledWith("err", "Silinemedi: kilitli");
  });

  it("opens nothing where the device may not edit the menu", async () => {
    const { screen, lock } = setup();
    await screen.load();
    lock();
    screen.openCategory(null);
    screen.openItem(screen.menu.items[0]);
    screen.askDeleteCategory(screen.menu.categories[0]);
    screen.askDeleteItem(screen.menu.items[0]);
    expect([
      screen.categoryDialog,
      screen.itemDialog,
      screen.confirmDelete,
    ]).toEqual([null, null, null]);
  });
});
