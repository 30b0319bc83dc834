// The products screen's state: the menu as loaded, the chosen filter, the open dialog and what each button does.
// The commands, the toasts and the device's rights come in through `deps`.

import type { pos } from "$lib/commands/api";
import { friendlyError } from "$lib/commands/errors";
import {
  appendCategory,
  appendItem,
  categoryForm,
  categoryInput,
  countOf,
  filterAfterDelete,
  itemForm,
  itemInput,
  itemsOf,
  orderedCategories,
  reactivationInput,
  readMenu,
  removeCategory,
  removeItem,
  replaceCategory,
  replaceItem,
  withAvailability,
  type CategoryForm,
  type ItemForm,
} from "./menu";
import type { Menu, MenuCategory, MenuFilter, MenuItem } from "./types";

export type MenuCommands = Pick<
  typeof pos,
  | "getMenu"
  | "createCategory"
  | "updateCategory"
  | "deleteCategory"
  | "createItem"
  | "updateItem"
  | "deleteItem"
  | "setItemAvailable"
>;

export interface MenuScreenDeps {
  commands: MenuCommands;
  toast: (kind: "ok" | "err", text: string) => void;
  canEdit: () => boolean;
  multi: () => boolean;
}

export interface CategoryDialogState {
  mode: "new" | "edit";
  id: number | null;
  initial: CategoryForm;
  saving: boolean;
}

export interface ItemDialogState {
  mode: "new" | "edit";
  item: MenuItem | null;
  initial: ItemForm;
  saving: boolean;
}

export interface DeleteQuestion {
  kind: "category" | "item";
  id: number;
  name: string;
  extra: string | null;
  deleting: boolean;
}

export class MenuScreen {
  menu = $state<Menu>({ categories: [], items: [], synced_at: null });
  loading = $state(true);
  loadError = $state<string | null>(null);
  filter = $state<MenuFilter>("all");
  categoryDialog = $state<CategoryDialogState | null>(null);
  itemDialog = $state<ItemDialogState | null>(null);
  confirmDelete = $state<DeleteQuestion | null>(null);
  availabilityBusy = $state<number | null>(null);

  categories = $derived(orderedCategories(this.menu));
  shown = $derived(itemsOf(this.menu, this.filter));
  uncategorised = $derived(countOf(this.menu, "none"));
  available = $derived(this.menu.items.filter((i) => i.is_available).length);

  #deps: MenuScreenDeps;

  constructor(deps: MenuScreenDeps) {
    this.#deps = deps;
  }

  async load() {
    this.loading = true;
    this.loadError = null;
    try {
      this.menu = readMenu(await this.#deps.commands.getMenu());
    } catch (e) {
      this.loadError = friendlyError(e);
      this.#deps.toast("err", `Menü yüklenemedi: ${this.loadError}`);
    } finally {
      this.loading = false;
    }
  }

  openCategory(category: MenuCategory | null) {
    if (!this.#deps.canEdit()) return;
    this.categoryDialog = {
      mode: category ? "edit" : "new",
      id: category?.id ?? null,
      initial: categoryForm(category),
      saving: false,
    };
  }

  async saveCategory(form: CategoryForm) {
    const d = this.categoryDialog;
    if (!d || d.saving) return;
    d.saving = true;
    const input = categoryInput(form);
    const { commands, toast } = this.#deps;
    try {
      if (d.mode === "edit" && d.id !== null) {
        const saved = await commands.updateCategory<MenuCategory>({
          id: d.id,
          input,
        });
        this.menu = replaceCategory(this.menu, saved);
        toast("ok", `“${saved.name}” güncellendi.`);
      } else {
        const saved = await commands.createCategory<MenuCategory>({ input });
        this.menu = appendCategory(this.menu, saved);
        this.filter = saved.id;
        toast("ok", `“${saved.name}” eklendi.`);
      }
      this.categoryDialog = null;
    } catch (e) {
      d.saving = false;
      toast("err", `Kategori kaydedilemedi: ${friendlyError(e)}`);
    }
  }

  async reactivate(category: MenuCategory) {
    if (!this.#deps.canEdit()) return;
    try {
      const saved = await this.#deps.commands.updateCategory<MenuCategory>({
        id: category.id,
        input: reactivationInput(category),
      });
      this.menu = replaceCategory(this.menu, saved);
      this.#deps.toast("ok", `“${saved.name}” yeniden aktifleştirildi.`);
    } catch (e) {
      this.#deps.toast(
        "err",
        `Kategori aktifleştirilemedi: ${friendlyError(e)}`,
      );
    }
  }

  openItem(item: MenuItem | null) {
    if (!this.#deps.canEdit()) return;
    this.itemDialog = {
      mode: item ? "edit" : "new",
      item,
      initial: itemForm(item, this.filter, this.#deps.multi()),
      saving: false,
    };
  }

  async saveItem(form: ItemForm) {
    const d = this.itemDialog;
    if (!d || d.saving) return;
    d.saving = true;
    const input = itemInput(form);
    const { commands, toast } = this.#deps;
    try {
      if (d.mode === "edit" && d.item) {
        const saved = await commands.updateItem<MenuItem>({
          id: d.item.id,
          input,
        });
        this.menu = replaceItem(this.menu, saved);
        toast("ok", `“${saved.name}” güncellendi.`);
      } else {
        const saved = await commands.createItem<MenuItem>({ input });
        this.menu = appendItem(this.menu, saved);
        toast("ok", `“${saved.name}” eklendi.`);
      }
      this.itemDialog = null;
    } catch (e) {
      d.saving = false;
      toast("err", `Ürün kaydedilemedi: ${friendlyError(e)}`);
    }
  }

  // Shown at once, undone if the command fails.
  async toggleAvailable(item: MenuItem) {
    if (!this.#deps.canEdit() || this.availabilityBusy !== null) return;
    const next = !item.is_available;
    this.availabilityBusy = item.id;
    this.menu = withAvailability(this.menu, item.id, next);
    try {
      const saved = await this.#deps.commands.setItemAvailable<MenuItem>({
        id: item.id,
        available: next,
      });
      this.menu = replaceItem(this.menu, saved);
    } catch (e) {
      this.menu = withAvailability(this.menu, item.id, !next);
      this.#deps.toast("err", `Güncellenemedi: ${friendlyError(e)}`);
    } finally {
      this.availabilityBusy = null;
    }
  }

  askDeleteCategory(category: MenuCategory) {
    if (!this.#deps.canEdit()) return;
    const n = countOf(this.menu, category.id);
    this.confirmDelete = {
      kind: "category",
      id: category.id,
      name: category.name,
      extra:
        n > 0
          ? `Bu kategoride ${n} ürün var. Silinince ürünler “Kategorisiz” olur.`
          : null,
      deleting: false,
    };
  }

  askDeleteItem(item: MenuItem) {
    if (!this.#deps.canEdit()) return;
    this.confirmDelete = {
      kind: "item",
      id: item.id,
      name: item.name,
      extra: null,
      deleting: false,
    };
  }

  async runDelete() {
    const d = this.confirmDelete;
    if (!d || d.deleting) return;
    d.deleting = true;
    const { commands, toast } = this.#deps;
    try {
      if (d.kind === "category") {
        await commands.deleteCategory({ id: d.id });
        this.menu = removeCategory(this.menu, d.id);
        this.filter = filterAfterDelete(this.filter, d.id);
      } else {
        await commands.deleteItem({ id: d.id });
        this.menu = removeItem(this.menu, d.id);
      }
      toast("ok", `“${d.name}” silindi.`);
      this.confirmDelete = null;
    } catch (e) {
      d.deleting = false;
      toast("err", `Silinemedi: ${friendlyError(e)}`);
    }
  }
}
