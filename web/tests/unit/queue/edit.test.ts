// The queue's edit dialog state against fake commands: loading, the lines, the payment and the save.

import { describe, expect, it, vi } from "vitest";
import { QueueEdit, type EditDeps } from "$lib/queue/edit.svelte";
import { entry, order } from "./fixtures";

describe("the edit dialog's state", () => {
  function edit(update: EditDeps["updateOrder"]) {
    const toasts: [string, string, unknown][] = [];
    const onsaved = vi.fn();
    const e = new QueueEdit({
      getOrder: async () => order({ payment_method: "kart" }),
      updateOrder: update,
      toast: (type, msg, o) => void toasts.push([type, msg, o]),
      capVoid: () => true,
      hostBusy: () => null,
      cashRounding: () => 0,
      onsaved,
    });
    return { e, toasts, onsaved };
  }

  it("refuses an account order", async () => {
    const { e, toasts } = edit(async () => null);
    await e.open(entry({ payment_method: "account" }));
    expect(e.isOpen).toBe(false);
    expect(toasts[0][1]).toBe(
      "Cari (veresiye) siparişler bu ekrandan düzenlenemez — borç kaydı cari karttan yönetilir.",
    );
  });

  it("a removal needs a second tap on the same line", async () => {
    const { e } = edit(async () => null);
    await e.open(entry());
    const [a, b] = e.form!.lines.map((l) => l.temp_id);
    e.pressRemove(a);
    e.pressRemove(b);
    expect(e.form!.lines).toHaveLength(2);
    e.pressRemove(b);
    expect(e.form!.lines.map((l) => l.temp_id)).toEqual([a]);
  });

  it("a save that stored the edit but not the ticket closes, clears the PIN and keeps a sticky notice", async () => {
    const { e, toasts, onsaved } = edit(async () => {
      throw "Siparis guncellendi ancak yazici hatasi: yazici baglanamadi";
    });
    await e.open(entry({ queue_no: 9 }));
    e.form!.pin = "4321";
    const form = e.form!;
    await e.save();
    expect(e.isOpen).toBe(false);
    expect(form.pin).toBe("");
    expect(onsaved).toHaveBeenCalledOnce();
    expect(toasts).toEqual([
      [
        "err",
        "Kayıt alındı ancak fiş basılamadı. Kaydı TEKRARLAMAYIN — yazıcı bağlantısını kontrol edip fişi ilgili ekrandan yeniden yazdırın.",
        { sticky: true },
      ],
    ]);
  });

  it("any other failure keeps the dialog open; a refused discount shows the PIN", async () => {
    const { e, toasts, onsaved } = edit(async () => {
      throw "POS_ERR:DISCOUNT_LIMIT_EXCEEDED:İndirim limiti aşıldı";
    });
    await e.open(entry({ queue_no: 9 }));
    await e.save();
    expect(e.isOpen).toBe(true);
    expect(e.showPin).toBe(true);
    expect(onsaved).not.toHaveBeenCalled();
    expect(toasts[0].slice(0, 2)).toEqual([
      "err",
      "Güncellenemedi: İndirim limiti aşıldı",
    ]);
  });

  it("a saved edit sends the input with the reprint and toasts it", async () => {
    const sent: unknown[] = [];
    const { e, toasts, onsaved } = edit(async (a) => void sent.push(a));
    await e.open(entry({ queue_no: 9 }));
    e.addLine({
      ...e.form!.lines[0],
      temp_id: "new",
      name: "Su",
      unit_price: 10,
    });
    await e.save();
    expect(sent).toHaveLength(1);
    const a = sent[0] as {
      orderId: number;
      reprint: boolean;
      input: { items: { name: string }[] };
    };
    expect([a.orderId, a.reprint, a.input.items.map((i) => i.name)]).toEqual([
      1,
      true,
      ["Tost", "Çay", "Su"],
    ]);
    expect(toasts[0].slice(0, 2)).toEqual([
      "ok",
      "Sıra #9 güncellendi, fiş tekrar basıldı.",
    ]);
    expect(onsaved).toHaveBeenCalledOnce();
  });
});
