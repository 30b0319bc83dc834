import { describe, expect, it, vi } from "vitest";
import { CashCardState, type CashCommands } from "$lib/day/cash.svelte";

function cashCommands(fail: () => boolean) {
  const adds: Parameters<CashCommands["cashMovementAdd"]>[0][] = [];
  const commands: CashCommands = {
    cashMovements: async () => [],
    expenseListDay: async () => [],
    cashMovementAdd: async (a) => {
      adds.push(a);
      if (fail()) throw new Error("bağlantı koptu");
    },
    cashMovementEdit: vi.fn(async () => {}),
    cashMovementDelete: vi.fn(async () => {}),
  };
  return { commands, adds };
}

describe("the cash movement's kept key", () => {
  it("a retry sends the same key, a changed amount or reason a new one, and a success ends it", async () => {
    let failing = true;
    const { commands, adds } = cashCommands(() => failing);
    const toast = vi.fn();
    const card = new CashCardState({ commands, toast, onchanged: () => {} });
    card.amount = 40;
    await card.add();
    await card.add();
    card.note = "not değişti";
    await card.add();
    card.amount = 45;
    await card.add();
    card.reason = "personel_avans";
    await card.add();
    failing = false;
    await card.add();
    card.amount = 45;
    await card.add();
    const keys = adds.map((a) => a.idemUid);
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).toBe(keys[0]);
    expect(keys[3]).not.toBe(keys[2]);
    expect(keys[4]).not.toBe(keys[3]);
    expect(keys[5]).toBe(keys[4]);
    expect(keys[6]).not.toBe(keys[5]);
    expect(toast).toHaveBeenCalledWith("err", "Kaydedilemedi: bağlantı koptu");
    expect(toast).toHaveBeenCalledWith("ok", "Kasa çıkışı kaydedildi");
  });

  it("an edit sends the typed amount read as lira and needs a reason", async () => {
    const { commands } = cashCommands(() => false);
    const card = new CashCardState({
      commands,
      toast: () => {},
      onchanged: () => {},
    });
    card.openEdit("edit", {
      local_id: 9,
      kind: "paid_out",
      amount: 40,
      reason: "diger",
      note: null,
      staff_name: null,
    });
    card.edit!.amountText = "12,5";
    expect(card.canConfirm()).toBe(false);
    card.edit!.why = "  yanlış tutar ";
    await card.confirmEdit();
    expect(commands.cashMovementEdit).toHaveBeenCalledWith({
      localId: 9,
      kind: "paid_out",
      amount: 12.5,
      reason: "diger",
      note: "",
      editReason: "yanlış tutar",
    });
    expect(card.edit).toBeNull();
  });
});
