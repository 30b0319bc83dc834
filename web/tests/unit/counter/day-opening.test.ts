// Opening the day from the counter's gate: the day read again fresh, and a refusal told.

import { describe, expect, it, vi } from "vitest";
import { DayOpening } from "$lib/counter/day-opening.svelte";

function gate() {
  const deps = {
    dayOpen: vi.fn(async () => null),
    loadDay: vi.fn(async () => null),
    toast: vi.fn(),
  };
  return { g: new DayOpening(deps), deps };
}

describe("the day gate", () => {
  it("opens with the float and reads the day fresh", async () => {
    const { g, deps } = gate();
    await g.open(250);
    expect(deps.dayOpen).toHaveBeenCalledWith({
      openingFloat: 250,
      note: null,
    });
    expect(deps.loadDay).toHaveBeenCalledWith(true);
    expect(g.busy).toBe(false);
  });

  it("a refusal is told and the gate can be tried again", async () => {
    const { g, deps } = gate();
    deps.dayOpen.mockRejectedValueOnce("Açık bir gün var");
    await g.open(0);
    expect(deps.toast).toHaveBeenCalledWith(
      "err",
      "Gün açılamadı: Açık bir gün var",
    );
    expect(deps.loadDay).not.toHaveBeenCalled();
    await g.open(0);
    expect(deps.dayOpen).toHaveBeenCalledTimes(2);
  });
});
