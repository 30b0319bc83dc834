// A small QR Code encoder for the pairing address: byte mode, error-correction level M, versions 1 to 10 and
// always mask 0. The address is short, so nothing larger is ever needed, and a fixed mask keeps the code small.

/** Modules by row, then column; true is dark. */
export type QrMatrix = boolean[][];

export const QR_TOO_LONG = "QR: veri cok uzun (surum > 10)";

/** Level M blocks per version: [count, data codewords per block] groups, and EC codewords per block. */
const BLOCKS: ReadonlyArray<{
  groups: ReadonlyArray<readonly [number, number]>;
  ec: number;
}> = [
  { groups: [[1, 16]], ec: 10 },
  { groups: [[1, 28]], ec: 16 },
  { groups: [[1, 44]], ec: 26 },
  { groups: [[2, 32]], ec: 18 },
  { groups: [[2, 43]], ec: 24 },
  { groups: [[4, 27]], ec: 16 },
  { groups: [[4, 31]], ec: 18 },
  {
    groups: [
      [2, 38],
      [2, 39],
    ],
    ec: 22,
  },
  {
    groups: [
      [3, 36],
      [2, 37],
    ],
    ec: 22,
  },
  {
    groups: [
      [4, 43],
      [1, 44],
    ],
    ec: 26,
  },
];

const ALIGNMENT: ReadonlyArray<readonly number[]> = [
  [],
  [6, 18],
  [6, 22],
  [6, 26],
  [6, 30],
  [6, 34],
  [6, 22, 38],
  [6, 24, 42],
  [6, 26, 46],
  [6, 28, 50],
];

// Level M with mask 0, BCH-coded and masked.
const FORMAT_BITS = 0x5412;

function dataCapacity(version: number): number {
  return BLOCKS[version - 1].groups.reduce((sum, [n, k]) => sum + n * k, 0);
}

function countBits(version: number): number {
  return version <= 9 ? 8 : 16;
}

function gfMul(x: number, y: number): number {
  let z = 0;
  for (let i = 7; i >= 0; i--) {
    z = (z << 1) ^ ((z >>> 7) * 0x11d);
    z ^= ((y >>> i) & 1) * x;
  }
  return z;
}

// The generator polynomial with roots α⁰…α^(degree−1), leading coefficient left out.
function rsDivisor(degree: number): number[] {
  const result = new Array<number>(degree).fill(0);
  result[degree - 1] = 1;
  let root = 1;
  for (let i = 0; i < degree; i++) {
    for (let j = 0; j < degree; j++) {
      result[j] = gfMul(result[j], root);
      if (j + 1 < degree) result[j] ^= result[j + 1];
    }
    root = gfMul(root, 2);
  }
  return result;
}

function rsRemainder(data: readonly number[], divisor: readonly number[]) {
  const result = new Array<number>(divisor.length).fill(0);
  for (const b of data) {
    const factor = b ^ (result.shift() as number);
    result.push(0);
    divisor.forEach((coef, i) => (result[i] ^= gfMul(coef, factor)));
  }
  return result;
}

function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

/** The smallest version that holds `byteCount` bytes, or null when none up to 10 does. */
export function qrVersionFor(byteCount: number): number | null {
  for (let v = 1; v <= 10; v++) {
    const bits = 4 + countBits(v) + 8 * byteCount;
    if (Math.ceil(bits / 8) <= dataCapacity(v)) return v;
  }
  return null;
}

function dataCodewords(bytes: Uint8Array, version: number): number[] {
  const capacityBits = dataCapacity(version) * 8;
  const bits: number[] = [];
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, countBits(version));
  for (const b of bytes) put(b, 8);
  put(0, Math.min(4, capacityBits - bits.length));
  put(0, (8 - (bits.length % 8)) % 8);
  const words: number[] = [];
  for (let i = 0; i < bits.length; i += 8) {
    let w = 0;
    for (let j = 0; j < 8; j++) w = (w << 1) | bits[i + j];
    words.push(w);
  }
  for (let pad = 0xec; words.length < dataCapacity(version); pad ^= 0xec ^ 0x11)
    words.push(pad);
  return words;
}

function interleave(words: number[], version: number): number[] {
  const { groups, ec } = BLOCKS[version - 1];
  const divisor = rsDivisor(ec);
  const data: number[][] = [];
  let at = 0;
  for (const [count, length] of groups)
    for (let i = 0; i < count; i++) {
      data.push(words.slice(at, at + length));
      at += length;
    }
  const checks = data.map((block) => rsRemainder(block, divisor));
  const out: number[] = [];
  const longest = Math.max(...data.map((b) => b.length));
  for (let i = 0; i < longest; i++)
    for (const block of data) if (i < block.length) out.push(block[i]);
  for (let i = 0; i < ec; i++) for (const block of checks) out.push(block[i]);
  return out;
}

/** Encodes the UTF-8 bytes of `text`; throws `QR_TOO_LONG` when version 10 cannot hold them. */
export function encodeQr(text: string): QrMatrix {
  const bytes = utf8(text);
  const version = qrVersionFor(bytes.length);
  if (version === null) throw new Error(QR_TOO_LONG);
  const size = 17 + 4 * version;
  const modules: boolean[][] = Array.from({ length: size }, () =>
    new Array<boolean>(size).fill(false),
  );
  const reserved: boolean[][] = Array.from({ length: size }, () =>
    new Array<boolean>(size).fill(false),
  );
  const set = (row: number, col: number, dark: boolean) => {
    modules[row][col] = dark;
    reserved[row][col] = true;
  };

  for (let i = 0; i < size; i++) {
    set(6, i, i % 2 === 0);
    set(i, 6, i % 2 === 0);
  }
  // Finder patterns with their separators, cut at the symbol's edge.
  for (const [cr, cc] of [
    [3, 3],
    [3, size - 4],
    [size - 4, 3],
  ]) {
    for (let dr = -4; dr <= 4; dr++)
      for (let dc = -4; dc <= 4; dc++) {
        const r = cr + dr;
        const c = cc + dc;
        if (r < 0 || r >= size || c < 0 || c >= size) continue;
        const ring = Math.max(Math.abs(dr), Math.abs(dc));
        set(r, c, ring !== 2 && ring !== 4);
      }
  }
  const centres = ALIGNMENT[version - 1];
  const last = centres.length - 1;
  centres.forEach((r, i) =>
    centres.forEach((c, j) => {
      if (
        (i === 0 && j === 0) ||
        (i === 0 && j === last) ||
        (i === last && j === 0)
      )
        return;
      for (let dr = -2; dr <= 2; dr++)
        for (let dc = -2; dc <= 2; dc++)
          set(r + dr, c + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
    }),
  );

  const bit = (value: number, i: number) => ((value >>> i) & 1) === 1;
  for (let i = 0; i <= 5; i++) set(i, 8, bit(FORMAT_BITS, i));
  set(7, 8, bit(FORMAT_BITS, 6));
  set(8, 8, bit(FORMAT_BITS, 7));
  set(8, 7, bit(FORMAT_BITS, 8));
  for (let i = 9; i < 15; i++) set(8, 14 - i, bit(FORMAT_BITS, i));
  for (let i = 0; i < 8; i++) set(8, size - 1 - i, bit(FORMAT_BITS, i));
  for (let i = 8; i < 15; i++) set(size - 15 + i, 8, bit(FORMAT_BITS, i));
  set(4 * version + 9, 8, true);

  if (version >= 7) {
    let rem = version;
    for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25);
    const info = (version << 12) | rem;
    for (let i = 0; i < 18; i++) {
      const a = Math.floor(i / 3);
      const b = size - 11 + (i % 3);
      set(a, b, bit(info, i));
      set(b, a, bit(info, i));
    }
  }

  const codewords = interleave(dataCodewords(bytes, version), version);
  const total = codewords.length * 8;
  let i = 0;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    const upward = ((right + 1) & 2) === 0;
    for (let step = 0; step < size; step++) {
      const row = upward ? size - 1 - step : step;
      for (let j = 0; j < 2; j++) {
        const col = right - j;
        if (reserved[row][col]) continue;
        if (i < total) {
          modules[row][col] = bit(codewords[i >>> 3], 7 - (i & 7));
          i++;
        }
        // Mask 0; the remainder bits are light before masking.
        if ((row + col) % 2 === 0) modules[row][col] = !modules[row][col];
      }
    }
  }
  return modules;
}
