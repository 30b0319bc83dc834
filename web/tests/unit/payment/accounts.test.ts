// The account list a payment writes to: its order, a read that fails, and an account made from a typed name.

import { describe, expect, it, vi } from "vitest";
import { byTurkishName } from "$lib/collate";
import { AccountBook, type Account } from "$lib/payment/accounts.svelte";

const acct = (local_id: number, name: string): Account => ({
  local_id,
  name,
  balance: 0,
});

function book(list: Account[] = [acct(2, "Şahin"), acct(1, "Çelik")]) {
  const commands = {
    arListAccounts: vi.fn(async () => list),
    arCreateAccount: vi.fn(async ({ input }: { input: { name: string } }) => {
      const made = acct(9, input.name);
      list = [...list, made];
      return made;
    }),
  };
  return { commands, book: new AccountBook(commands, byTurkishName) };
}

describe("the account book", () => {
  it("reads the list in its order and says when it could not", async () => {
    const { commands, book: b } = book();
    await b.load();
    expect(b.list.map((a) => a.name)).toEqual(["Çelik", "Şahin"]);
    expect(b.only).toBeNull();
    commands.arListAccounts.mockRejectedValueOnce("bağlantı yok");
    await b.load();
    expect(b.list).toEqual([]);
    expect(b.failed).toBe(true);
  });

  it("the one account is the choice made", async () => {
    const { book: b } = book([acct(4, "Ofis")]);
    await b.load();
    expect(b.only).toBe(4);
  });

  it("makes the typed account, reads the list again and clears the name", async () => {
    const { commands, book: b } = book();
    const fail = vi.fn();
    b.newName = "  Yeni Ofis ";
    expect(await b.create(fail)).toBe(9);
    expect(commands.arCreateAccount).toHaveBeenCalledWith({
      input: { name: "Yeni Ofis" },
    });
    expect(b.list.map((a) => a.name)).toContain("Yeni Ofis");
    expect(b.newName).toBe("");
    expect(b.creating).toBe(false);
    expect(fail).not.toHaveBeenCalled();
  });

  it("makes nothing from a blank name, and tells a refusal keeping the name", async () => {
    const { commands, book: b } = book();
    const fail = vi.fn();
    b.newName = "   ";
    expect(await b.create(fail)).toBeNull();
    expect(commands.arCreateAccount).not.toHaveBeenCalled();
    b.newName = "Ofis";
    commands.arCreateAccount.mockRejectedValueOnce("Bu isim zaten var");
    expect(await b.create(fail)).toBeNull();
    expect(fail).toHaveBeenCalledWith("Bu isim zaten var");
    expect(b.newName).toBe("Ofis");
    expect(b.creating).toBe(false);
  });
});
