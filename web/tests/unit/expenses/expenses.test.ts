import { describe, expect, it, vi } from "vitest";
import {
  ExpensesScreen,
  type ExpenseCommands,
} from "$lib/expenses/expenses.svelte";
import { emptyForm, type Expense, type ExpenseForm } from "$lib/expenses/rules";

const valid: ExpenseForm = {
  ...emptyForm(),
  supplier: "Pazarcı",
  amountText: "123,45",
  paidTo: "Çırak Mehmet",
};

describe("saving and cancelling", () => {
  const expense: Expense = {
    local_id: 4,
    supplier: "Pazarcı",
    invoice_no: null,
    note: null,
    category: "tedarik",
    payment_method: "nakit",
    from_drawer: true,
    staff_name: null,
    paid_to: "Ali",
    amount_cents: 12345,
    vat_cents: 0,
  };

  function screen(over: Partial<ExpenseCommands> = {}) {
    const commands: ExpenseCommands = {
      expenseMeta: async () => null,
      dayList: async () => [],
      expenseListDay: async () => [expense],
      expenseCreate: vi.fn(async () => {}),
      expenseCancel: vi.fn(async () => {}),
      ...over,
    };
    const toast = vi.fn();
    const s = new ExpensesScreen({
      commands,
      toast,
      gated: () => false,
      businesses: () => [1],
    });
    return { s, commands, toast };
  }

  it("keeps the key over a failed save, renews it for a changed amount and after a success", async () => {
    const keys: string[] = [];
    let fail = true;
    const { s } = screen({
      expenseCreate: async (a) => {
        keys.push(a.input.idem_uid!);
        if (fail) throw new Error("ağ hatası");
      },
    });
    await s.start();
    s.form = { ...valid, businessId: 1 };
    await s.save();
    await s.save();
    s.form.amountText = "120";
    await s.save();
    fail = false;
    await s.save();
    expect(s.form.businessId).toBe(1);
    s.form = { ...valid, businessId: 1 };
    await s.save();
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).not.toBe(keys[1]);
    expect(keys[3]).toBe(keys[2]);
    expect(keys[4]).not.toBe(keys[3]);
  });

  it("a closed day's cancel refused for a PIN shows the PIN, and the repeat sends it with the checkbox", async () => {
    const cancel = vi
      .fn()
      .mockRejectedValueOnce(
        new Error("POS_ERR:MANAGER_APPROVAL_REQUIRED:Yönetici onayı gerekli"),
      )
      .mockResolvedValueOnce(null);
    const { s, toast } = screen({ expenseCancel: cancel });
    s.openCancel(expense);
    s.cancel!.reason = "ab";
    await s.confirmCancel();
    expect(cancel).not.toHaveBeenCalled();
    s.cancel!.reason = "Mükerrer kayıt";
    await s.confirmCancel();
    expect(s.cancel!.needsPin).toBe(true);
    s.cancel!.pin = " 1234 ";
    s.cancel!.cashReturned = true;
    await s.confirmCancel();
    expect(cancel.mock.calls.map((c) => c[0])).toEqual([
      {
        id: 4,
        reason: "Mükerrer kayıt",
        approverPin: null,
        cashReturnedToday: false,
      },
      {
        id: 4,
        reason: "Mükerrer kayıt",
        approverPin: "1234",
        cashReturnedToday: true,
      },
    ]);
    expect(toast).toHaveBeenLastCalledWith(
      "ok",
      "Gider iptal edildi, kasa çıkışı geri alındı",
    );
    expect(s.cancel).toBeNull();
  });

  it("a day picked while today's list is on its way shows the picked day's list, whichever answers last", async () => {
    const past: Expense = { ...expense, local_id: 9, supplier: "Manav" };
    for (const lastToAnswer of ["today", "past"] as const) {
      const answers = new Map<string, (list: Expense[]) => void>();
      const { s } = screen({
        expenseListDay: (a) =>
          new Promise<Expense[]>((resolve) =>
            answers.set(a.daySessionId === null ? "today" : "past", resolve),
          ),
      });
      const started = s.start();
      await vi.waitFor(() => expect(answers.has("today")).toBe(true));
      s.pickDay(7);
      const first = lastToAnswer === "today" ? "past" : "today";
      answers.get(first)!(first === "today" ? [expense] : [past]);
      answers.get(lastToAnswer)!(lastToAnswer === "today" ? [expense] : [past]);
      await started;
      await vi.waitFor(() => expect(s.loading).toBe(false));
      expect(s.list.map((e) => e.supplier)).toEqual(["Manav"]);
    }
  });
});
