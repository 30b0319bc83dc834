// The day summary as a PNG for the messaging service: drawn on a canvas of 900 units at twice the resolution.

import { IMAGE, imageHeight, imageSections, imageSubtitle } from "./summary";
import type { SummaryInput } from "./summary";

const FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';

export async function summaryPng(
  input: SummaryInput,
  now: Date = new Date(),
): Promise<Uint8Array> {
  const sections = imageSections(input);
  const height = imageHeight(sections);
  const canvas = document.createElement("canvas");
  canvas.width = IMAGE.width * IMAGE.scale;
  canvas.height = height * IMAGE.scale;
  const g = canvas.getContext("2d");
  if (!g) throw new Error("canvas desteklenmiyor");
  g.scale(IMAGE.scale, IMAGE.scale);
  const right = IMAGE.width - 56;
  const font = (size: number, bold = false) =>
    (g.font = `${bold ? "bold " : ""}${size}px ${FONT}`);

  g.fillStyle = IMAGE.background;
  g.fillRect(0, 0, IMAGE.width, height);
  g.fillStyle = IMAGE.accent;
  g.fillRect(0, 0, IMAGE.width, 8);

  g.textBaseline = "alphabetic";
  g.textAlign = "left";
  g.fillStyle = IMAGE.ink;
  font(34, true);
  g.fillText("Gün Sonu Özeti", 56, 62);
  g.fillStyle = IMAGE.muted;
  font(19);
  g.fillText(imageSubtitle(input), 56, 62 + 34);

  let y = 150;
  for (const section of sections) {
    g.textAlign = "left";
    g.fillStyle = IMAGE.accent;
    font(15, true);
    g.fillText(section.title, 56, y);
    g.fillStyle = IMAGE.rule;
    g.fillRect(56, y + 12, right - 56, 1);
    y += 46;
    for (const line of section.lines) {
      font(line.strong ? 21 : 19, line.strong);
      g.fillStyle = line.colour ?? IMAGE.ink;
      g.textAlign = "left";
      g.fillText(line.label, 56, y);
      g.fillStyle = line.strong ? IMAGE.accent : (line.colour ?? IMAGE.ink);
      g.textAlign = "right";
      g.fillText(line.value, right, y);
      y += 40;
    }
    y += 22;
  }

  const footer = height - 34;
  g.textAlign = "left";
  g.fillStyle = IMAGE.muted;
  font(15);
  g.fillText("Tavolin Vodadez", 56, footer);
  g.textAlign = "right";
  g.fillStyle = IMAGE.clock;
  g.fillText(now.toLocaleString("tr-TR"), right, footer);

  const blob = await new Promise<Blob | null>((ok) =>
    canvas.toBlob(ok, "image/png"),
  );
  if (!blob) throw new Error("PNG üretilemedi");
  return new Uint8Array(await blob.arrayBuffer());
}
