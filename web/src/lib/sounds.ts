// Generated tones through Web Audio; a web view without audio plays nothing, and no failure reaches the caller.

let context: AudioContext | null = null;

function audio(): AudioContext | null {
  try {
    if (!context) {
      const Ctor =
        globalThis.AudioContext ??
        (globalThis as unknown as { webkitAudioContext?: typeof AudioContext })
          .webkitAudioContext;
      if (!Ctor) return null;
      context = new Ctor();
    }
    if (context.state === "suspended") void context.resume().catch(() => {});
    return context;
  } catch {
    return null;
  }
}

interface Tone {
  type: OscillatorType;
  frequency: number;
  start: number;
  peak: number;
  attack: number;
  hold: number;
  fade: number;
  stop: number;
}

function play(ctx: AudioContext, tone: Tone): void {
  const t0 = ctx.currentTime + tone.start;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = tone.type;
  osc.frequency.value = tone.frequency;
  gain.gain.setValueAtTime(0, t0);
  gain.gain.linearRampToValueAtTime(tone.peak, t0 + tone.attack);
  gain.gain.setValueAtTime(tone.peak, t0 + tone.hold);
  gain.gain.linearRampToValueAtTime(0, t0 + tone.fade);
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.start(t0);
  osc.stop(t0 + tone.stop);
}

/** Four square beeps of 1047 Hz, 0.13 s apart: an overdue queue order. */
export function playQueueAlarm(): void {
  try {
    const ctx = audio();
    if (!ctx) return;
    for (let i = 0; i < 4; i++)
      play(ctx, {
        type: "square",
        frequency: 1047,
        start: i * 0.13,
        peak: 0.55,
        attack: 0.005,
        hold: 0.055,
        fade: 0.08,
        stop: 0.09,
      });
  } catch {
    // Sound is a courtesy.
  }
}

/** Three rising sine tones (C, E, G): an order was taken. */
export function playOrderChime(volume = 1): void {
  try {
    const ctx = audio();
    if (!ctx) return;
    const peak = Math.min(1, Math.max(0.0001, volume)) * 0.9;
    [523, 659, 784].forEach((frequency, i) =>
      play(ctx, {
        type: "sine",
        frequency,
        start: i * 0.2,
        peak,
        attack: 0.012,
        hold: 0.12,
        fade: 0.22,
        stop: 0.24,
      }),
    );
  } catch {
    // Sound is a courtesy.
  }
}
