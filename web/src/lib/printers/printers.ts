// The printer panel's rules: the edit form, its validation, the entry it builds and the list operations. Kept out of
// the component so that the wizard and the settings screen share one set of rules.

import type { Config, PrinterConfig, PrinterEntry } from "$lib/commands/types";
import { stationName } from "$lib/labels";

export type TargetChoice = "kitchen" | "bar" | "cashier" | "custom";
export type PrinterType = "network" | "usb" | "dry_run";

export const targetChoices: ReadonlyArray<readonly [TargetChoice, string]> = [
  ["kitchen", stationName("kitchen")],
  ["bar", stationName("bar")],
  ["cashier", "Kasa"],
  ["custom", "Özel"],
];

export const typeChoices: ReadonlyArray<readonly [PrinterType, string]> = [
  ["network", "Network (TCP 9100)"],
  ["usb", "USB"],
  ["dry_run", "Dry-run (test)"],
];

export const INVALID_FORM =
  "Eksik/geçersiz alan — bağlantı bilgilerini kontrol edin.";

export function targetLabel(target: string): string {
  return targetChoices.find(([t]) => t === target)?.[1] ?? target;
}

/** The name an entry is shown and announced by. */
export function entryName(entry: PrinterEntry): string {
  return entry.label ? entry.label : `${targetLabel(entry.target)} Yazıcısı`;
}

/** How an entry's connection reads; "?" stands for a missing part. */
export function connectionLabel(
  config: PrinterConfig | null | undefined,
): string {
  const part = (v: unknown) =>
    v === null || v === undefined || v === "" ? "?" : String(v);
  if (!config) return "?";
  switch (config.type as string) {
    case "network":
    case "tcp":
      return `Network ${part(config.address)}:${part(config.port ?? 9100)}`;
    case "usb":
      return `USB ${part(config.vid)}:${part(config.pid)}`;
    case "dry_run":
      return "Dry-run (test)";
    default:
      return String(config.type);
  }
}

export interface PrinterForm {
  target: TargetChoice;
  label: string;
  type: PrinterType;
  address: string;
  port: number | null;
  vid: string;
  pid: string;
  isDefault: boolean;
}

export function emptyForm(listIsEmpty: boolean): PrinterForm {
  return {
    target: "kitchen",
    label: "",
    type: "network",
    address: "",
    port: 9100,
    vid: "",
    pid: "",
    isDefault: listIsEmpty,
  };
}

/** The form for an existing entry; an entry of another target is edited as a custom one, "tcp" as "network". */
export function formOf(entry: PrinterEntry): PrinterForm {
  const known = targetChoices.some(
    ([t]) => t === entry.target && t !== "custom",
  );
  const type = entry.config?.type as string;
  return {
    target: known ? (entry.target as TargetChoice) : "custom",
    label: entry.label ?? (known ? "" : entry.target),
    type: type === "usb" ? "usb" : type === "dry_run" ? "dry_run" : "network",
    address: entry.config?.address ?? "",
    port: entry.config?.port ?? 9100,
    vid: entry.config?.vid ?? "",
    pid: entry.config?.pid ?? "",
    isDefault: entry.is_default,
  };
}

export function isFormValid(f: PrinterForm): boolean {
  if (f.target === "custom" && f.label.trim() === "") return false;
  if (f.type === "network") {
    const port = f.port;
    if (f.address.trim() === "") return false;
    if (typeof port !== "number" || !Number.isInteger(port)) return false;
    if (port < 1 || port > 65535) return false;
  }
  if (f.type === "usb" && (f.vid.trim() === "" || f.pid.trim() === ""))
    return false;
  return true;
}

/** A custom target's name: the label lower-cased, each run of blanks one "_". */
export function customTarget(label: string): string {
  return label.trim().toLocaleLowerCase("tr").replace(/\s+/g, "_");
}

export function entryOf(f: PrinterForm): PrinterEntry {
  const config: PrinterConfig = {
    type: f.type,
    address: f.type === "network" ? f.address.trim() : null,
    port: f.type === "network" ? (f.port as number) : 9100,
    vid: f.type === "usb" ? f.vid.trim() : null,
    pid: f.type === "usb" ? f.pid.trim() : null,
  };
  const label = f.label.trim();
  return {
    target: f.target === "custom" ? customTarget(label) : f.target,
    label: label === "" ? null : label,
    is_default: f.isDefault,
    config,
  };
}

export type Probe = { ok: boolean; detail: string };

/** The list after adding (`index` null) or replacing an entry, with the default mark kept on exactly one entry. */
export function applyEntry(
  list: readonly PrinterEntry[],
  entry: PrinterEntry,
  index: number | null,
): PrinterEntry[] {
  let next = list.map((e) => ({ ...e }));
  const wasDefault = index !== null && list[index]?.is_default === true;
  if (index === null) next.push({ ...entry });
  else next[index] = { ...entry };
  const at = index ?? next.length - 1;
  if (entry.is_default)
    next = next.map((e, i) => ({ ...e, is_default: i === at }));
  else if (wasDefault && next.length > 0)
    next = next.map((e, i) => ({ ...e, is_default: i === 0 }));
  return next;
}

/** The list without entry `index`; a removed default passes its mark to the first entry left. */
export function removeEntry(
  list: readonly PrinterEntry[],
  index: number,
): PrinterEntry[] {
  const removed = list[index];
  const next = list.filter((_, i) => i !== index).map((e) => ({ ...e }));
  if (removed?.is_default && next.length > 0) next[0].is_default = true;
  return next;
}

export function makeDefault(
  list: readonly PrinterEntry[],
  index: number,
): PrinterEntry[] {
  return list.map((e, i) => ({ ...e, is_default: i === index }));
}

/** Probe results follow their rows: a removed row's result goes and later rows move up. */
export function shiftProbes(
  probes: Readonly<Record<number, Probe>>,
  removed: number,
): Record<number, Probe> {
  const out: Record<number, Probe> = {};
  for (const [k, v] of Object.entries(probes)) {
    const i = Number(k);
    if (i < removed) out[i] = v;
    else if (i > removed) out[i - 1] = v;
  }
  return out;
}

/** An entry is "saved" when the stored record holds an equal entry for its target; tests act on saved ones only. */
export function isSaved(
  entry: PrinterEntry,
  saved: Config | null | undefined,
): boolean {
  const same = (a: PrinterEntry) =>
    JSON.stringify(normal(a)) === JSON.stringify(normal(entry));
  return (saved?.printers ?? []).some(same);
}

function normal(e: PrinterEntry) {
  const c = e.config ?? ({} as PrinterConfig);
  return {
    target: e.target,
    label: e.label || null,
    type: c.type,
    address: c.address ?? null,
    port: c.port ?? null,
    vid: c.vid ?? null,
    pid: c.pid ?? null,
  };
}

/** The entry that prints for `target`: its own, else the default, else the first (as the program picks). */
export function selectPrinter(
  entries: readonly PrinterEntry[],
  target: string | null | undefined,
): PrinterEntry | null {
  return (
    entries.find((e) => e.target === target) ??
    entries.find((e) => e.is_default) ??
    entries[0] ??
    null
  );
}

/** What prints, for the summary: the configured entries, the one picked for the device's target first. */
export function printerSummaryLabel(config: Config): string {
  const entries = config.printers ?? [];
  if (entries.length > 0) {
    const first = selectPrinter(entries, config.target);
    return [first, ...entries.filter((e) => e !== first)]
      .map((e) => `${entryName(e!)} (${connectionLabel(e!.config)})`)
      .join(", ");
  }
  // A record from before the entries list names its one printer.
  const p = config.printer;
  if (p?.type === "usb") return connectionLabel(p);
  if (p?.type === "dry_run") return "Dry-run (test)";
  const part = (v: unknown) =>
    v === null || v === undefined || v === "" ? "?" : String(v);
  return `Network ${part(p?.address)}:${part(p?.port ?? 9100)}`;
}

export interface UsbDevice {
  vid: string;
  pid: string;
  manufacturer?: string | null;
  product?: string | null;
}

export function usbDeviceLabel(d: UsbDevice): string {
  const part = (v: unknown) =>
    v === null || v === undefined || v === "" ? "?" : String(v);
  return `${part(d.vid)}:${part(d.pid)} ${part(d.product)} (${part(d.manufacturer)})`;
}
