// Spoken order announcements through the web view's speech synthesis.

export interface SpokenLine {
  name: string;
  qty: number;
}

export function announcementText(
  lines: readonly SpokenLine[],
  customerName: string | null | undefined,
  queueNo?: number | string | null,
): string {
  const items = lines
    .map((l) => (l.qty > 1 ? `${l.qty} ${l.name}` : l.name))
    .join(", ");
  const name = (customerName ?? "").trim();
  const head =
    name ||
    (queueNo !== undefined && queueNo !== null && queueNo !== ""
      ? `${queueNo} numara`
      : "");
  return head ? `Yeni sipariş. ${head}. ${items}.` : `Yeni sipariş. ${items}.`;
}

/** A Turkish voice, preferring "Ahmet", then one that is not a named female voice. */
export function pickVoice(
  voices: readonly SpeechSynthesisVoice[],
): SpeechSynthesisVoice | null {
  const turkish = voices.filter((v) => v.lang.toLowerCase().startsWith("tr"));
  return (
    turkish.find(
      (v) => v.name.includes("Ahmet") || v.voiceURI.includes("Ahmet"),
    ) ??
    turkish.find(
      (v) =>
        !v.name.includes("Emel") && !v.name.toLowerCase().includes("female"),
    ) ??
    turkish[0] ??
    null
  );
}

function voicesReady(synth: SpeechSynthesis): Promise<SpeechSynthesisVoice[]> {
  const now = synth.getVoices();
  if (now.length > 0) return Promise.resolve(now);
  return new Promise((done) => {
    synth.addEventListener("voiceschanged", () => done(synth.getVoices()), {
      once: true,
    });
  });
}

function speak(text: string): void {
  const synth = globalThis.speechSynthesis;
  if (!synth || typeof SpeechSynthesisUtterance === "undefined") return;
  void voicesReady(synth)
    .then((voices) => {
      synth.cancel();
      const u = new SpeechSynthesisUtterance(text);
      u.lang = "tr-TR";
      u.rate = 0.95;
      u.pitch = 1;
      u.volume = 1;
      const voice = pickVoice(voices);
      if (voice) u.voice = voice;
      synth.speak(u);
    })
    .catch(() => {});
}

export function announceOrder(
  lines: readonly SpokenLine[],
  customerName: string | null | undefined,
  enabled: boolean,
  queueNo?: number | string | null,
): void {
  if (!enabled || lines.length === 0) return;
  try {
    speak(announcementText(lines, customerName, queueNo));
  } catch {
    // Speech is a courtesy.
  }
}

export function speakSample(): void {
  try {
    speak("Yeni sipariş. 1 Adana Kebap, 2 Ayran.");
  } catch {
    // Speech is a courtesy.
  }
}
