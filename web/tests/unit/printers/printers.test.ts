import { describe, expect, it } from "vitest";
import type { Config, PrinterEntry } from "../../../src/lib/commands/types";
import {
  applyEntry,
  connectionLabel,
  emptyForm,
  entryOf,
  formOf,
  isFormValid,
  isSaved,
  printerSummaryLabel,
  removeEntry,
  shiftProbes,
  type PrinterForm,
} from "../../../src/lib/printers/printers";

const form = (patch: Partial<PrinterForm>): PrinterForm => ({
  ...emptyForm(true),
  address: "192.168.1.50",
  ...patch,
});

describe("the printer form", () => {
  it.each<[string, Partial<PrinterForm>, boolean]>([
    ["a network entry with address and port", {}, true],
    ["port 0", { port: 0 }, false],
    ["port 70000", { port: 70000 }, false],
    ["port 65535", { port: 65535 }, true],
    ["a fractional port", { port: 91.5 }, false],
    ["no port", { port: null }, false],
    ["no address", { address: "  " }, false],
    ["USB without ids", { type: "usb", address: "" }, false],
    ["USB with one id", { type: "usb", vid: "04b8" }, false],
    ["USB with both ids", { type: "usb", vid: "04b8", pid: "0202" }, true],
    ["dry run needs nothing", { type: "dry_run", address: "", port: 0 }, true],
    ["custom target without label", { target: "custom" }, false],
    ["custom target with label", { target: "custom", label: "Pasta" }, true],
  ])("%s → valid %s", (_, patch, valid) => {
    expect(isFormValid(form(patch))).toBe(valid);
  });

  it("stores a custom label as a target name with each run of blanks one underscore", () => {
    const e = entryOf(form({ target: "custom", label: "Pasta  Bar" }));
    expect(e.target).toBe("pasta_bar");
    expect(e.label).toBe("Pasta  Bar");
  });

  it("keeps only the fields of its type", () => {
    expect(entryOf(form({ type: "usb", vid: "04b8", pid: "0202" }))).toEqual({
      target: "kitchen",
      label: null,
      is_default: true,
      config: {
        type: "usb",
        address: null,
        port: 9100,
        vid: "04b8",
        pid: "0202",
      },
    });
    expect(entryOf(form({ port: 9101 })).config).toEqual({
      type: "network",
      address: "192.168.1.50",
      port: 9101,
      vid: null,
      pid: null,
    });
  });

  it("edits a stored tcp entry as network and an unknown target as custom", () => {
    const f = formOf({
      target: "teras",
      label: null,
      is_default: false,
      config: { type: "tcp" as "network", address: "10.0.0.9", port: 9100 },
    });
    expect([f.type, f.target, f.label]).toEqual(["network", "custom", "teras"]);
    expect(connectionLabel({ type: "tcp" as "network", address: "h" })).toBe(
      "Network h:9100",
    );
  });
});

const entry = (target: string, is_default = false): PrinterEntry => ({
  target,
  label: null,
  is_default,
  config: { type: "dry_run", address: null, port: 9100, vid: null, pid: null },
});
const defaults = (list: PrinterEntry[]) => list.map((e) => e.is_default);

describe("the printer list", () => {
  it("moves the default mark to a new default entry", () => {
    const list = applyEntry([entry("kitchen", true)], entry("bar", true), null);
    expect(defaults(list)).toEqual([false, true]);
  });

  it("gives the mark to the first entry when the edited default is unmarked", () => {
    const list = [entry("kitchen"), entry("bar", true)];
    expect(defaults(applyEntry(list, entry("bar"), 1))).toEqual([true, false]);
  });

  it("makes the remaining entry the default when the default is deleted", () => {
    const list = removeEntry([entry("kitchen", true), entry("bar")], 0);
    expect(list.map((e) => [e.target, e.is_default])).toEqual([["bar", true]]);
  });

  it("moves later probe results up with their rows", () => {
    const probes = {
      0: { ok: true, detail: "a" },
      1: { ok: false, detail: "b" },
      2: { ok: true, detail: "c" },
    };
    expect(shiftProbes(probes, 1)).toEqual({
      0: { ok: true, detail: "a" },
      1: { ok: true, detail: "c" },
    });
  });

  it("counts an entry as saved only when the stored record holds it unchanged", () => {
    const stored = { printers: [entry("kitchen", true)] } as never;
    expect(isSaved(entry("kitchen", true), stored)).toBe(true);
    expect(isSaved({ ...entry("kitchen"), label: "Ön" }, stored)).toBe(false);
    expect(isSaved(entry("bar"), stored)).toBe(false);
  });
});

describe("the summary's printer line", () => {
  const bar: PrinterEntry = {
    target: "bar",
    label: "Bar Epson",
    is_default: true,
    config: { type: "network", address: "10.0.0.9", port: 9100 },
  };
  const kitchen: PrinterEntry = {
    target: "kitchen",
    label: null,
    is_default: false,
    config: { type: "usb", vid: "04b8", pid: "0202" },
  };
  const record = (target: string) =>
    ({
      target,
      printer: { type: "dry_run" },
      printers: [bar, kitchen],
    }) as unknown as Config;

  it.each([
    // The device's own target prints, though another entry is the default.
    [
      "kitchen",
      "Mutfak Yazıcısı (USB 04b8:0202), Bar Epson (Network 10.0.0.9:9100)",
    ],
    // No entry for the target: the default prints.
    [
      "cashier",
      "Bar Epson (Network 10.0.0.9:9100), Mutfak Yazıcısı (USB 04b8:0202)",
    ],
  ])("names what prints for %s first", (target, line) => {
    expect(printerSummaryLabel(record(target))).toBe(line);
  });

  it("names the record's own printer only while no entry exists", () => {
    expect(printerSummaryLabel({ ...record("kitchen"), printers: [] })).toBe(
      "Dry-run (test)",
    );
  });
});
