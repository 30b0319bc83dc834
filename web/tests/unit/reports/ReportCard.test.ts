// A report card is found by its name: its title unless it names itself otherwise, with the heading's extra words
// after the title, not in the name.

import { describe, expect, it } from "vitest";
import ReportCard from "$lib/reports/ReportCard.svelte";
import { html, text } from "../components/fixtures";

describe("a report card", () => {
  it.each([
    [{ title: "İadeler" }, 'aria-label="İadeler"', "<h2>İadeler</h2>"],
    [
      {
        title: "Referanssız Tahsilat (doğrulanacak)",
        label: "Referanssız Tahsilat",
      },
      'aria-label="Referanssız Tahsilat"',
      "<h2>Referanssız Tahsilat (doğrulanacak)</h2>",
    ],
    [
      { title: "İadeler", heading: text("PARA İADESİ") },
      'aria-label="İadeler"',
      "<h2>İadeler <span>PARA İADESİ</span></h2>",
    ],
  ])("%j", (props, name, heading) => {
    const markup = html(ReportCard, {
      frame: "day-card",
      children: text("gövde"),
      ...props,
    }).replace(/<!--.*?-->/g, "");
    expect(markup).toContain(`<section class="day-card" ${name}>`);
    expect(markup).toContain(heading);
  });
});
