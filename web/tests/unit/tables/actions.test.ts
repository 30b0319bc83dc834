import { describe, expect, it } from "vitest";
import {
  detailChanges,
  detailForm,
  interimAmount,
  mergeCandidates,
  reminderLocal,
  reminderUtc,
  transferTargets,
} from "$lib/tables/actions";
import { table } from "../fixtures";

describe("the reminder", () => {
  it("goes out as UTC with +00:00 and comes back as the same local minute", () => {
    const sent = reminderUtc("2026-03-01T21:30");
    expect(sent).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:00\+00:00$/);
    expect(new Date(sent!).getTime()).toBe(
      new Date(2026, 2, 1, 21, 30).getTime(),
    );
    expect(reminderLocal(sent)).toBe("2026-03-01T21:30");
  });

  it.each([
    ["", true],
    ["yarın", true],
    ["2026-03-01", false],
  ])("an empty or unreadable %j is none", (text, unreadable) => {
    // The form's value always carries a time; a stored date alone still reads.
    expect(reminderUtc(text)).toBeNull();
    if (unreadable) expect(reminderLocal(text)).toBe("");
  });
});

describe("the detail save", () => {
  const base = {
    note: "Alerji: fıstık",
    note_remind_at: "2026-03-01T18:30:00+00:00",
    guest_count: 2,
    waiter_staff_id: 3,
  };
  it.each([
    ["nothing changed", {}, {}],
    [
      "the note cleared takes the reminder with it",
      { note: "  " },
      { note: { note: null, remindAt: null } },
    ],
    [
      "a trimmed new note keeps the reminder",
      { note: " Doğum günü " },
      {
        note: { note: "Doğum günü", remindAt: "2026-03-01T18:30:00+00:00" },
      },
    ],
    ["the guests", { guests: 5 }, { guests: 5 }],
    ["guests below one are not sent", { guests: 0 }, {}],
    ["no waiter", { waiter: null }, { waiter: { staffId: null } }],
  ])("%s", (_name, over, expected) => {
    const form = { ...detailForm(base), ...over };
    expect(detailChanges(base, form)).toEqual(expected);
  });

  it("a stored reminder written with Z is no change", () => {
    const stored = { ...base, note_remind_at: "2026-03-01T18:30:00Z" };
    expect(detailChanges(stored, detailForm(stored))).toEqual({});
  });

  it("a bill without guests starts the form at one", () => {
    expect(detailForm({ ...base, guest_count: 0 }).guests).toBe(1);
  });
});

describe("transfer and merge candidates", () => {
  const tables = [
    table({ id: 1, table_no: "1", open_session_id: 10, status: "occupied" }),
    table({ id: 2, table_no: "2", status: "available" }),
    // The cloud says another terminal holds it, but this device has no bill there.
    table({ id: 3, table_no: "3", status: "occupied" }),
    table({ id: 4, table_no: "4", open_session_id: 11, open_total: 90 }),
  ];
  it.each([
    ["transfer: free tables but its own, whatever the cloud says", "t", [2, 3]],
    ["merge: other open bills", "m", [4]],
  ])("%s", (_n, kind, ids) => {
    const got =
      kind === "t" ? transferTargets(tables, 1) : mergeCandidates(tables, 10);
    expect(got.map((t) => t.id)).toEqual(ids);
  });
});

describe("the interim amount", () => {
  it.each([
    ["rounded to cents", 12.345, 120, 12.35, null],
    ["a float sum", 0.1 + 0.2, 120, 0.3, null],
    ["capped at the remaining amount", 999, 120, 120, 120],
    ["no status, no cap", 999, null, 999, null],
    ["empty is 0", null, 120, 0, null],
    ["not a number is 0", Number.NaN, 120, 0, null],
  ])("%s", (_n, entered, remaining, amount, capped) => {
    expect(interimAmount(entered, remaining)).toEqual({ amount, capped });
  });
});
