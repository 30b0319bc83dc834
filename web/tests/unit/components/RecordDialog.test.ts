// A record's form dialog says whether the record is new or edited, and holds its buttons while saving.

import { describe, expect, it } from "vitest";
import RecordDialog from "$lib/components/RecordDialog.svelte";
import { html, text, visible } from "./fixtures";

const base = {
  initial: { name: "" },
  form: { name: "" },
  newTitle: "Yeni Kategori",
  editTitle: "Kategoriyi Düzenle",
  width: "420px",
  canSubmit: true,
  onsave: () => {},
  onclose: () => {},
  children: text("alanlar"),
};

describe("a record's form dialog", () => {
  it.each([
    [{ mode: "new", saving: false }, "Yeni Kategori", "Kaydet"],
    [{ mode: "edit", saving: false }, "Kategoriyi Düzenle", "Kaydet"],
    [{ mode: "edit", saving: true }, "Kategoriyi Düzenle", "Kaydediliyor…"],
  ])("%j is titled %s and submits with %s", (props, title, submit) => {
    const shown = visible(html(RecordDialog, { ...base, ...props }));
    expect(shown).toContain(title);
    expect(shown).not.toContain(
      title === base.newTitle ? base.editTitle : base.newTitle,
    );
    expect(shown).toMatch(new RegExp(`Vazgeç ${submit}$`));
  });

  it("holds both buttons while saving", () => {
    const markup = html(RecordDialog, { ...base, mode: "new", saving: true });
    const buttons = markup.match(/<button[^>]*>/g) ?? [];
    const footer = buttons.filter((b) => !b.includes("aria-label"));
    expect(footer).toHaveLength(2);
    for (const b of footer) expect(b).toContain("disabled");
  });
});
