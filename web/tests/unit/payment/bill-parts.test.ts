// The parts of a split bill: starting them, which changes withdraw an approval, and the pick of items.

import { describe, expect, it, vi } from "vitest";
import { BillParts } from "$lib/payment/bill-parts.svelte";
import type { LiveItem } from "$lib/payment/bill";

const kofte: LiveItem = {
  local_id: 1,
  name_snapshot: "Köfte",
  qty: 2,
  line_total: 160,
};

function parts(amount = 100) {
  const changed = vi.fn();
  const p = new BillParts({
    amount: () => amount,
    items: () => [kofte],
    accountIds: () => [7],
    changed,
  });
  return { p, changed };
}

describe("the parts of a bill", () => {
  it("turned on, the bill is split in two equal parts, and turned off the parts stay for a return", () => {
    const { p, changed } = parts(100);
    p.turn(true);
    expect(p.list.map((x) => x.amount)).toEqual([50, 50]);
    expect(changed).toHaveBeenCalled();
    p.turn(false);
    p.turn(true);
    expect(p.list).toHaveLength(2);
  });

  it("a part's method, amount or removal withdraws the approval; the close's marks do not", () => {
    const { p, changed } = parts(90);
    p.equally(3);
    changed.mockClear();
    p.mark(p.list.map((x) => ({ ...x })));
    expect(changed).not.toHaveBeenCalled();
    p.setAmount(0, -5);
    expect(p.list[0].amount).toBe(0);
    p.setMethod(1, "account");
    expect(p.list[1].accountId).toBe(7);
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it("keeps one part at least, and the active part within the parts", () => {
    const { p } = parts(100);
    p.equally(2);
    p.active = 1;
    p.cash = { 1: 50 };
    p.remove(1);
    expect(p.list).toHaveLength(1);
    expect(p.active).toBe(0);
    expect(p.cash).toEqual({});
    p.remove(0);
    expect(p.list).toHaveLength(1);
  });

  it("picking puts a tapped item on the active part, and an equal split ends the pick", () => {
    const { p } = parts(160);
    p.startPick();
    p.tap(kofte);
    expect(p.list[0].items).toEqual([{ item_local_id: 1, qty: 1 }]);
    p.equally(2);
    expect(p.pick).toBe(false);
    p.reset();
    expect([p.on, p.list, p.active]).toEqual([false, [], 0]);
  });
});
