import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import DateInput from "$lib/components/DateInput.svelte";
import {
  DAY_UNREADABLE,
  MOMENT_UNREADABLE,
  dayOutside,
  dayText,
  momentText,
  readDay,
  readMoment,
} from "$lib/components/date-input";

describe("reading a typed day", () => {
  it.each([
    ["17.12.2026", "2026-12-17"],
    ["7.1.2026", "2026-01-07"],
    ["17/12/2026", "2026-12-17"],
    ["17-12-2026", "2026-12-17"],
    ["2026-12-17", "2026-12-17"],
    [" 29.02.2028 ", "2028-02-29"],
  ])("%j is %s", (text, day) => {
    expect(readDay(text)).toEqual({ kind: "ok", day });
  });

  it.each(["12/17/2026", "31.04.2026", "29.02.2027", "17.12.26", "dün", "1e5"])(
    "%j is refused",
    (text) => {
      expect(readDay(text)).toEqual({ kind: "bad", message: DAY_UNREADABLE });
    },
  );

  it("shows a day as gg.aa.yyyy and says why one is out of range", () => {
    expect(dayText("2026-12-17")).toBe("17.12.2026");
    expect(dayOutside("2026-12-18", undefined, "2026-12-17")).toBe(
      "Tarih 17.12.2026 sonrası olamaz.",
    );
    expect(dayOutside("2026-01-01", "2026-02-01", undefined)).toBe(
      "Tarih 01.02.2026 öncesi olamaz.",
    );
    expect(dayOutside("2026-01-01", "2026-01-01", "2026-01-01")).toBeNull();
  });

  it("renders the day in the Turkish order, never as a native date field alone", () => {
    const body = render(
      DateInput as never,
      {
        props: { value: "2026-12-17", label: "Başlangıç" },
      } as never,
    ).body;
    expect(body).toContain('value="17.12.2026"');
    expect(body).toContain('placeholder="gg.aa.yyyy"');
    expect(body).toContain('type="text"');
  });
});

describe("reading a typed day and time", () => {
  it.each([
    ["02.01.2030 20:15", "2030-01-02T20:15"],
    ["2030-01-02T20:15", "2030-01-02T20:15"],
    ["2.1.2030 9:05", "2030-01-02T09:05"],
  ])("%j is %s", (text, moment) => {
    expect(readMoment(text)).toEqual({ kind: "ok", moment });
    expect(momentText(moment)).toBe(
      moment.replace(/^(\d{4})-(\d{2})-(\d{2})T/, "$3.$2.$1 "),
    );
  });

  it.each(["01/02/2030 8:15 PM", "02.01.2030 24:00", "02.01.2030", "yarın"])(
    "%j is refused",
    (text) => {
      expect(readMoment(text)).toEqual({
        kind: "bad",
        message: MOMENT_UNREADABLE,
      });
    },
  );
});
