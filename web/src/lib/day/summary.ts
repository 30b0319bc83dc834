// The day summary a manager shares: its file name, its text, and the sections and size of its image.

import { formatTL } from "$lib/money";
import { orZero, type DayReport } from "./day";

export function summaryFileName(
  day: string,
  zNo: number | null | undefined,
): string {
  return zNo ? `gun-sonu-${day}-Z${zNo}.png` : `gun-sonu-${day}.png`;
}

/** What the day summary says: the report, the day it is of, the page's expected cash and a counted cash. */
export interface SummaryInput {
  report: DayReport;
  zNo: number | null | undefined;
  expected: number;
  counted: number | null | undefined;
}

const shown = (x: number) => Math.abs(x) >= 0.005;

function dayLine(i: SummaryInput): string {
  const day = i.report.day ?? "";
  return i.zNo ? `${day}  ·  Z-${i.zNo}` : day;
}

export function summaryText(i: SummaryInput): string {
  const r = i.report;
  const lines: string[] = ["📋 Gün Sonu Özeti", `🗓 ${dayLine(i)}`, ""];
  const money = (label: string, x: number, always = false) => {
    if (always || shown(x)) lines.push(`${label}: ${formatTL(x)}`);
  };
  lines.push("💰 CİRO");
  money("Brüt satış", orZero(r.total_revenue), true);
  if (shown(orZero(r.refund_total)))
    lines.push(`İade: −${formatTL(Math.abs(orZero(r.refund_total)))}`);
  money("Net ciro", orZero(r.net_revenue ?? r.total_revenue));
  lines.push(`Sipariş: ${orZero(r.order_count)}`, "");
  const payments: [string, number][] = [
    ["Nakit", orZero(r.cash_revenue)],
    ["Kart", orZero(r.card_revenue)],
    ["Yemek kartı", orZero(r.meal_card_revenue)],
    ["Cari (veresiye, tahsil edilmedi)", orZero(r.account_revenue)],
  ];
  if (payments.some(([, x]) => shown(x))) {
    lines.push("💳 TAHSİLAT");
    payments.forEach(([label, x]) => money(label, x));
    lines.push("");
  }
  lines.push("🧾 KASA");
  money("Beklenen nakit", i.expected);
  if (typeof i.counted === "number") money("Sayılan nakit", i.counted);
  money("Cari nakit tahsilat", orZero(r.ar_cash_collected));
  lines.push("");
  const top = (r.products ?? []).slice(0, 5);
  if (top.length > 0) {
    lines.push("🏆 EN ÇOK SATAN");
    top.forEach((p, k) =>
      lines.push(
        `${k + 1}. ${p.name} — ${p.qty} adet · ${formatTL(orZero(p.revenue))}`,
      ),
    );
    lines.push("");
  }
  lines.push("— Tavolin Vodadez");
  return lines.join("\n");
}

/** One line of the summary image: its value as drawn, strong lines bold in the accent colour. */
export interface ImageLine {
  label: string;
  value: string;
  strong?: boolean;
  colour?: string;
}
export interface ImageSection {
  title: string;
  lines: ImageLine[];
}

export const IMAGE = {
  width: 900,
  scale: 2,
  background: "#FFFDF8",
  accent: "#C0492F",
  ink: "#1F1B16",
  muted: "#7A7268",
  rule: "#E5DDD2",
  clock: "#2E7D5B",
} as const;

export function imageSections(i: SummaryInput): ImageSection[] {
  const r = i.report;
  const sections: ImageSection[] = [];
  const ciro: ImageLine[] = [
    { label: "Brüt satış", value: formatTL(orZero(r.total_revenue)) },
  ];
  if (shown(orZero(r.refund_total)))
    ciro.push({
      label: "İade",
      value: `-${formatTL(Math.abs(orZero(r.refund_total)))}`,
    });
  ciro.push(
    {
      label: "Net ciro",
      value: formatTL(orZero(r.net_revenue ?? r.total_revenue)),
      strong: true,
    },
    { label: "Sipariş adedi", value: String(orZero(r.order_count)) },
  );
  sections.push({ title: "CİRO", lines: ciro });
  const pay: ImageLine[] = [];
  const payLine = (label: string, x: number, colour?: string) => {
    if (x >= 0.005) pay.push({ label, value: formatTL(x), colour });
  };
  payLine("Nakit", orZero(r.cash_revenue));
  payLine("Kart", orZero(r.card_revenue));
  payLine("Yemek kartı", orZero(r.meal_card_revenue));
  payLine(
    "Cari (veresiye — tahsil edilmedi)",
    orZero(r.account_revenue),
    IMAGE.muted,
  );
  if (pay.length > 0) sections.push({ title: "TAHSİLAT", lines: pay });
  const kasa: ImageLine[] = [
    { label: "Beklenen nakit", value: formatTL(i.expected) },
  ];
  if (typeof i.counted === "number")
    kasa.push({ label: "Sayılan nakit", value: formatTL(i.counted) });
  if (orZero(r.ar_cash_collected) >= 0.005)
    kasa.push({
      label: "Cari nakit tahsilat",
      value: formatTL(orZero(r.ar_cash_collected)),
    });
  sections.push({ title: "KASA", lines: kasa });
  const top = (r.products ?? []).slice(0, 5);
  if (top.length > 0)
    sections.push({
      title: "EN ÇOK SATAN",
      lines: top.map((p, k) => ({
        label: `${k + 1}. ${p.name}  ·  ${p.qty} adet`,
        value: formatTL(orZero(p.revenue)),
      })),
    });
  return sections;
}

/** The image's height in drawing units: the title block, each section and the footer. */
export function imageHeight(sections: readonly ImageSection[]): number {
  return (
    150 + sections.reduce((h, s) => h + 46 + 40 * s.lines.length + 22, 0) + 84
  );
}

/** The title's second line. */
export function imageSubtitle(i: SummaryInput): string {
  return dayLine(i);
}
