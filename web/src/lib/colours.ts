// Business colours on chips and tiles, with ink that stays readable (WCAG 2 contrast).

type Rgb = [number, number, number];

const DARK_INK = "#1c1917";

export function parseColour(colour: string | null | undefined): Rgb | null {
  if (typeof colour !== "string") return null;
  let hex = colour.trim();
  if (hex.startsWith("#")) hex = hex.slice(1);
  if (/^[0-9a-fA-F]{3}$/.test(hex)) hex = [...hex].map((c) => c + c).join("");
  if (!/^[0-9a-fA-F]{6}$/.test(hex)) return null;
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
}

function toHex([r, g, b]: Rgb): string {
  return "#" + [r, g, b].map((c) => c.toString(16).padStart(2, "0")).join("");
}

export function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const WHITE: Rgb = [255, 255, 255];
const DARK: Rgb = parseColour(DARK_INK)!;

function inkOf(rgb: Rgb): string {
  return contrastRatio(rgb, WHITE) >= contrastRatio(rgb, DARK)
    ? "#ffffff"
    : DARK_INK;
}

export function inkFor(colour: string | null | undefined): string {
  const rgb = parseColour(colour);
  return rgb ? inkOf(rgb) : DARK_INK;
}

/** A chip background close to the colour whose ink reaches `minRatio`. */
export function readableChip(
  colour: string | null | undefined,
  minRatio = 4.5,
): { background: string; ink: string } {
  let rgb = parseColour(colour);
  if (!rgb) return { background: "transparent", ink: DARK_INK };
  const clamp = (c: number) => Math.min(255, Math.max(0, Math.round(c)));
  for (let i = 0; i < 24; i++) {
    const ink = inkOf(rgb) === "#ffffff" ? WHITE : DARK;
    if (contrastRatio(rgb, ink) >= minRatio) break;
    const dark = luminance(rgb) < 0.5;
    rgb = rgb.map((c) => clamp(dark ? c * 0.94 : c + (255 - c) * 0.12)) as Rgb;
  }
  return { background: toHex(rgb), ink: inkOf(rgb) };
}
