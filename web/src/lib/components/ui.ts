// Small rules shared by the common components, kept apart so they can be tested without a page.

/** A tab or chip label with an optional count: "Tümü (12)". */
export function countLabel(label: string, count?: number | null): string {
  return count === undefined || count === null ? label : `${label} (${count})`;
}

/** Widths of skeleton lines: all full, except the last one at 60 % when there are several. */
export function skeletonWidths(lines: number): string[] {
  const n = Math.max(0, Math.floor(lines));
  return Array.from({ length: n }, (_, i) =>
    n > 1 && i === n - 1 ? "60%" : "100%",
  );
}

export type Align = "left" | "center" | "right";

/** A column of a data table. */
export interface Column {
  key: string;
  label: string;
  align?: Align;
  /** A CSS width, e.g. "120px". */
  width?: string;
}

/** The tone of a money amount: red below zero and green otherwise when asked to colour it. */
export function moneyTone(
  value: number,
  signed: boolean,
): "neutral" | "negative" | "positive" {
  if (!signed) return "neutral";
  return value < 0 ? "negative" : "positive";
}

/** A figure's change text falls when it begins with "-", and rises otherwise. */
export function changeDirection(change: string): "up" | "down" {
  return change.trim().startsWith("-") ? "down" : "up";
}

/** What a record's form dialog is given: whether the record is new, its opening values, and what saving does. */
export interface RecordDialogProps<T> {
  mode: "new" | "edit";
  initial: T;
  saving: boolean;
  onsave: (form: T) => void;
  onclose: () => void;
}
