import { describe, expect, it, vi } from "vitest";
import { ShiftCardState, type ShiftCommands } from "$lib/day/shift.svelte";
import { shift } from "./fixtures";

describe("the shift close and handover", () => {
  function shiftCard(answers: Partial<ShiftCommands>) {
    const commands: ShiftCommands = {
      shiftCurrent: async () => shift({}),
      shiftList: async () => [],
      staffList: async () => [],
      shiftOpen: async () => {},
      shiftClose: async () => ({ over_short: 0 }),
      shiftXReport: vi.fn(),
      printShiftReport: async () => {},
      shiftHandover: async () => ({ opening_float: 0 }),
      ...answers,
    };
    const toast = vi.fn();
    const card = new ShiftCardState({
      commands,
      day: () => ({ id: 1, opening_float: 0 }),
      toast,
      onchanged: () => {},
    });
    return { card, toast };
  }

  it("a refusal for open bills, confirmed, is sent again forced and without a reason", async () => {
    const shiftClose = vi
      .fn()
      .mockRejectedValueOnce(
        new Error(
          "2 açık masa adisyonu var — vardiyayı kapatmadan önce kapatın (ya da bilinçli devret)",
        ),
      )
      .mockResolvedValueOnce({ over_short: -10 });
    const { card, toast } = shiftCard({ shiftClose });
    card.counted = 490;
    await card.close();
    expect(card.openTables).toContain("2 açık masa adisyonu var");
    await card.forceClose();
    expect(shiftClose.mock.calls[1][0]).toMatchObject({
      force: true,
      varianceReason: null,
      approverPin: null,
    });
    expect(toast).toHaveBeenCalledWith(
      "ok",
      expect.stringMatching(/^Vardiya kapatıldı\. Fark: -10,00/),
    );
  });

  it("a variance refusal during a handover repeats it with the reason and the same new PIN", async () => {
    const shiftHandover = vi
      .fn()
      .mockRejectedValueOnce(new Error("Kasa farkı 40,00 TL — gerekçe zorunlu"))
      .mockResolvedValueOnce({ opening_float: 540 });
    const { card } = shiftCard({ shiftHandover });
    card.counted = 540;
    card.askHandover();
    card.handover!.pin = " 2222 ";
    await card.confirmHandover();
    expect(card.variance?.repeats).toBe("handover");
    await card.submitVariance();
    expect(card.variance?.text).toBe("Kasa farkı gerekçesi zorunlu.");
    card.variance!.reason = " sayım hatası ";
    await card.submitVariance();
    expect(shiftHandover.mock.calls.map((c) => c[0])).toEqual([
      expect.objectContaining({ newStaffPin: "2222", varianceReason: null }),
      expect.objectContaining({
        newStaffPin: "2222",
        varianceReason: "sayım hatası",
        approverPin: null,
      }),
    ]);
    expect(card.variance).toBeNull();
  });

  it("the proposed opening float fills the field unless the operator typed first, and again after the next shift ends", async () => {
    let current: ReturnType<typeof shift> | null = null;
    let listed = [] as ReturnType<typeof shift>[];
    let answerFirst = () => {};
    let first = true;
    const { card } = shiftCard({
      shiftCurrent: async () => current,
      shiftList: () => {
        if (!first) return Promise.resolve(listed);
        first = false;
        return new Promise((resolve) => (answerFirst = () => resolve([])));
      },
    });
    const loading = card.reload();
    card.openingFloat = 500.5;
    answerFirst();
    await loading;
    expect(card.openingFloat).toBe(500.5);

    current = shift({});
    await card.reload();
    current = null;
    listed = [shift({ closed_at: "2026-12-16T17:00:00Z", counted_cash: 320 })];
    await card.reload();
    expect(card.openingFloat).toBe(320);
  });
});
