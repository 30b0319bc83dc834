import { describe, expect, it } from "vitest";
import { announcementText, pickVoice } from "$lib/speech";

describe("texts", () => {
  it.each([
    [
      [
        { name: "Adana Kebap", qty: 1 },
        { name: "Ayran", qty: 2 },
      ],
      " Ali ",
      7,
      "Yeni sipariş. Ali. Adana Kebap, 2 Ayran.",
    ],
    [[{ name: "Çay", qty: 3 }], "", 12, "Yeni sipariş. 12 numara. 3 Çay."],
    [[{ name: "Çay", qty: 1 }], null, null, "Yeni sipariş. Çay."],
  ])("announces %j", (lines, name, queueNo, text) => {
    expect(announcementText(lines, name, queueNo)).toBe(text);
  });

  it("prefers the Turkish voice Ahmet, then a voice that is not female", () => {
    const v = (name: string, lang = "tr-TR") =>
      ({ name, lang, voiceURI: name }) as SpeechSynthesisVoice;
    expect(pickVoice([v("Emel"), v("Ahmet"), v("Anna", "de-DE")])?.name).toBe(
      "Ahmet",
    );
    expect(pickVoice([v("Emel"), v("Yelda female"), v("Cem")])?.name).toBe(
      "Cem",
    );
    expect(pickVoice([v("Emel")])?.name).toBe("Emel");
    expect(pickVoice([v("Anna", "de-DE")])).toBeNull();
  });
});
