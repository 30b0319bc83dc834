import { describe, expect, it } from "vitest";
import { render } from "svelte/server";
import * as icons from "$lib/icons";
import { createRawSnippet } from "svelte";
import Button from "$lib/components/Button.svelte";
import Chip from "$lib/components/Chip.svelte";
import DataTable from "$lib/components/DataTable.svelte";
import EmptyState from "$lib/components/EmptyState.svelte";
import ErrorBox from "$lib/components/ErrorBox.svelte";
import FigureTile from "$lib/components/FigureTile.svelte";
import MoneyText from "$lib/components/MoneyText.svelte";
import Skeleton from "$lib/components/Skeleton.svelte";
import TabBar from "$lib/components/TabBar.svelte";
import {
  changeDirection,
  countLabel,
  moneyTone,
  skeletonWidths,
} from "$lib/components/ui";

const text = (s: string) =>
  createRawSnippet(() => ({ render: () => `<span>${s}</span>` }));
const html = (c: unknown, props: Record<string, unknown>) =>
  render(c as never, { props } as never).body;
// The visible text of rendered markup, without comments and tags.
const visible = (markup: string) =>
  markup
    .replace(/<!--.*?-->/g, "")
    .replace(/<[^>]+>/g, " ")
    .replace(/\s+/g, " ")
    .trim();

describe("component rules", () => {
  it.each([
    [0, []],
    [1, ["100%"]],
    [2, ["100%", "60%"]],
    [4, ["100%", "100%", "100%", "60%"]],
    [-3, []],
  ])("%i skeleton lines are %j wide", (n, widths) => {
    expect(skeletonWidths(n)).toEqual(widths);
  });

  it.each([
    ["Tümü", 12, "Tümü (12)"],
    ["Tümü", 0, "Tümü (0)"],
    ["Tablo", undefined, "Tablo"],
    ["Tablo", null, "Tablo"],
  ])("tab %s with count %s reads %s", (label, count, want) => {
    expect(countLabel(label, count)).toBe(want);
  });

  it.each([
    [-1, true, "negative"],
    [0, true, "positive"],
    [5, true, "positive"],
    [-1, false, "neutral"],
  ] as const)("money %d signed=%s is %s", (v, signed, tone) => {
    expect(moneyTone(v, signed)).toBe(tone);
  });
});

describe("components as rendered", () => {
  it.each([
    ["+12%", "up", "trendUp"],
    ["  -3,50 ₺", "down", "trendDown"],
    ["0", "up", "trendUp"],
    // Only the ASCII hyphen-minus counts as falling.
    ["−5", "up", "trendUp"],
  ] as const)("a figure's change %j is drawn %s", (change, dir, icon) => {
    expect(changeDirection(change)).toBe(dir);
    const markup = html(FigureTile, {
      label: "Gider",
      value: "12,00 ₺",
      change,
      tone: "warning",
    });
    expect(markup).toContain(`class="change ${dir}`);
    const { ICONS } = icons;
    expect(markup).toContain(ICONS[icon]);
  });

  it("a figure tile shows its label, value and caption, or its content in place of the value", () => {
    const plain = html(FigureTile, {
      label: "Kasadan Çıkan",
      value: "40,00 ₺",
      caption: "Beklenen kasadan düşüldü",
      tone: "warning",
    });
    expect(visible(plain)).toBe(
      "Kasadan Çıkan 40,00 ₺ Beklenen kasadan düşüldü",
    );
    expect(plain).toContain('class="value warning');
    expect(plain).not.toContain('class="change');
    const filled = html(FigureTile, {
      label: "Kasa Dışı",
      value: "ignored",
      children: text("3 kayıt"),
    });
    expect(visible(filled)).toBe("Kasa Dışı 3 kayıt");
    expect(filled).toContain('class="value neutral');
  });

  it("an error box has its default title and retry only with a handler", () => {
    const bare = html(ErrorBox, { message: "Menü yüklenemedi." });
    expect(bare).toContain('role="alert"');
    expect(visible(bare)).toBe("Bir şeyler ters gitti Menü yüklenemedi.");
    const retry = html(ErrorBox, { message: "x", onretry: () => {} });
    expect(visible(retry)).toContain("Tekrar dene");
    const own = html(ErrorBox, {
      title: "Reçete yüklenemedi",
      onretry: () => {},
      retryLabel: "Yeniden yükle",
    });
    expect(visible(own)).toBe("Reçete yüklenemedi Yeniden yükle");
  });

  it("a data table aligns columns and says Kayıt yok without rows", () => {
    const columns = [
      { key: "name", label: "Ürün" },
      { key: "price", label: "Fiyat", align: "right" },
      { key: "state", label: "Durum", align: "center" },
    ];
    const empty = html(DataTable, { columns, rows: [], key: () => 0 });
    expect(empty).toMatch(/colspan="3"/);
    expect(visible(empty)).toBe("Ürün Fiyat Durum Kayıt yok");
    const full = html(DataTable, {
      columns,
      rows: [{ id: 1, name: "<b>Çay</b>", price: 20, state: null }],
      key: (r: { id: number }) => r.id,
    });
    expect(full).not.toContain("Kayıt yok");
    // Row text is text, never markup.
    expect(full).toContain("&lt;b>Çay&lt;/b>");
    expect(full).toMatch(/<th class="right[^"]*"[^>]*>Fiyat/);
    // A missing value is an empty cell.
    expect(visible(full)).toBe("Ürün Fiyat Durum &lt;b>Çay&lt;/b> 20");
  });

  it("a skeleton draws the number of lines asked, the last one shorter", () => {
    const out = html(Skeleton, { lines: 3 });
    expect(out.match(/class="bone line/g)).toHaveLength(3);
    expect(out).toContain("width: 60%");
  });

  it("a chip is a pressable button only with a handler", () => {
    const label = html(Chip, { on: true, children: text("Aktif") });
    expect(label).toMatch(/^(<!--.*?-->)*<span/);
    const button = html(Chip, {
      on: false,
      onclick: () => {},
      children: text("Pasif"),
    });
    expect(button).toContain('aria-pressed="false"');
  });

  it("a selected button looks primary", () => {
    const out = html(Button, {
      variant: "outline",
      selected: true,
      children: text("Tablo"),
    });
    expect(out).toMatch(/class="btn primary/);
    expect(out).toContain('type="button"');
  });

  it("a tab bar shows counts and marks the active tab", () => {
    const out = html(TabBar, {
      tabs: [
        { id: "all", label: "Tümü", count: 3 },
        { id: 7, label: "İçecekler", count: 1 },
      ],
      active: 7,
      onselect: () => {},
    });
    expect(visible(out)).toBe("Tümü (3) İçecekler (1)");
    expect(out.indexOf('aria-pressed="true"')).toBeGreaterThan(
      out.indexOf("Tümü (3)"),
    );
  });

  it("money text and an empty state show their texts", () => {
    expect(visible(html(MoneyText, { value: -12.5, signed: true }))).toBe(
      "-12,50 ₺",
    );
    expect(html(MoneyText, { value: -12.5, signed: true })).toContain(
      "negative",
    );
    expect(
      visible(
        html(EmptyState, {
          title: "Henüz ürün yok.",
          description: "Ürün ekleyin",
        }),
      ),
    ).toBe("Henüz ürün yok. Ürün ekleyin");
  });
});
