import { describe, expect, it } from "vitest";
import jsQR from "jsqr";
import { encodeQr, QR_TOO_LONG, type QrMatrix } from "../../src/lib/qr";

// Paints the symbol with a quiet zone of four modules, `scale` pixels per module, as RGBA for the decoder.
function decode(matrix: QrMatrix, scale = 4): Uint8Array | null {
  const modules = matrix.length + 8;
  const width = modules * scale;
  const pixels = new Uint8ClampedArray(width * width * 4).fill(255);
  matrix.forEach((row, r) =>
    row.forEach((dark, c) => {
      if (!dark) return;
      for (let y = 0; y < scale; y++)
        for (let x = 0; x < scale; x++) {
          const at = (((r + 4) * scale + y) * width + (c + 4) * scale + x) * 4;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
    }),
  );
  const found = jsQR(pixels, width, width, { inversionAttempts: "dontInvert" });
  return found ? Uint8Array.from(found.binaryData) : null;
}

// A text of exactly n UTF-8 bytes with varied content, so every codeword value pattern is exercised.
function textOf(n: number): string {
  const alphabet = "https://bulut.tavolin.example/cihaz?kod=ABCD-1234&x=";
  let s = "";
  for (let i = 0; i < n; i++) s += alphabet[(i * 7) % alphabet.length];
  return s;
}

describe("the QR encoder", () => {
  it("round-trips every length from 1 to 213 bytes through a decoder", () => {
    const failures: number[] = [];
    for (let n = 1; n <= 213; n++) {
      const text = textOf(n);
      const got = decode(encodeQr(text));
      if (!got || new TextDecoder().decode(got) !== text) failures.push(n);
    }
    expect(failures).toEqual([]);
  });

  it("keeps multi-byte characters as their UTF-8 bytes", () => {
    const text =
      "https://bulut.tavolin.example/onay?cihaz=Kasa-Şişli-Çağrı-ğüöı";
    const got = decode(encodeQr(text));
    expect(got).toEqual(new TextEncoder().encode(text));
  });

  it.each([
    [1, 21],
    [14, 21],
    [15, 25],
    [180, 53],
    [181, 57],
    [213, 57],
  ])("sizes %i bytes as %i × %i modules", (n, size) => {
    const m = encodeQr(textOf(n));
    expect(m.length).toBe(size);
    expect(m.every((row) => row.length === size)).toBe(true);
  });

  it("refuses 214 bytes", () => {
    expect(() => encodeQr(textOf(214))).toThrow(QR_TOO_LONG);
    // Two-byte characters count as two bytes.
    expect(() => encodeQr("ş".repeat(107))).toThrow(QR_TOO_LONG);
  });
});
