// Draws Orvelle's brand mark and writes it as frontend/assets/icon.ico (the
// shell page's icon and the default window icon) and frontend/assets/icon.png
// (for the Linux desktop entry). Both files are committed; run this again
// only when the mark changes:  node tools/make_icon.mjs
//
// The mark: an orange rounded square with a white chart line that reads as a
// "V", on a transparent background. Edges are anti-aliased by supersampling.

import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const SIZE = 32;
const SAMPLES = 8; // per axis, so 64 samples per pixel
const ORANGE = [0xd9, 0x53, 0x2f];
const WHITE = [0xff, 0xff, 0xff];
const SQUARE = { x0: 1, y0: 1, x1: 31, y1: 31, radius: 7 };
const LINE = { width: 2.6, points: [[7, 12], [12.5, 22], [17.5, 15], [20.5, 18], [25.5, 8.5]] };

function insideRoundedSquare(x, y) {
  const { x0, y0, x1, y1, radius } = SQUARE;
  const cx = Math.min(Math.max(x, x0 + radius), x1 - radius);
  const cy = Math.min(Math.max(y, y0 + radius), y1 - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
}

function distanceToSegment(x, y, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.min(1, Math.max(0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
}

function onLine(x, y) {
  const { width, points } = LINE;
  for (let i = 1; i < points.length; i++) {
    if (distanceToSegment(x, y, points[i - 1], points[i]) <= width / 2) return true;
  }
  return false;
}

function sampleColour(x, y) {
  if (!insideRoundedSquare(x, y)) return null;
  return onLine(x, y) ? WHITE : ORANGE;
}

// Averages the samples with premultiplied alpha so that edge pixels keep the
// true colour instead of darkening towards the transparent background.
function renderPixel(px, py) {
  const sum = [0, 0, 0];
  let covered = 0;
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const colour = sampleColour(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES);
      if (!colour) continue;
      covered++;
      for (let c = 0; c < 3; c++) sum[c] += colour[c];
    }
  }
  if (covered === 0) return [0, 0, 0, 0];
  const alpha = Math.round((covered * 255) / (SAMPLES * SAMPLES));
  return [...sum.map((s) => Math.round(s / covered)), alpha];
}

// Straight RGBA, rows top to bottom.
export function renderRgba() {
  const pixels = Buffer.alloc(SIZE * SIZE * 4);
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) pixels.set(renderPixel(x, y), (y * SIZE + x) * 4);
  }
  return pixels;
}

// An icon file with one 32-bit image: a 40-byte bitmap header whose height
// counts colour and mask together, BGRA rows bottom-up, then a 1-bit mask
// (set bit = transparent) with rows padded to 32 bits.
export function encodeIco(rgba) {
  const colourBytes = SIZE * SIZE * 4;
  const maskStride = Math.ceil(SIZE / 32) * 4;
  const maskBytes = maskStride * SIZE;
  const imageBytes = 40 + colourBytes + maskBytes;
  const file = Buffer.alloc(6 + 16 + imageBytes);
  file.writeUInt16LE(0, 0);
  file.writeUInt16LE(1, 2); // type: icon
  file.writeUInt16LE(1, 4); // one image
  file.writeUInt8(SIZE, 6);
  file.writeUInt8(SIZE, 7);
  file.writeUInt16LE(1, 10); // planes
  file.writeUInt16LE(32, 12); // bits per pixel
  file.writeUInt32LE(imageBytes, 14);
  file.writeUInt32LE(22, 18);

  const header = 22;
  file.writeUInt32LE(40, header);
  file.writeInt32LE(SIZE, header + 4);
  file.writeInt32LE(SIZE * 2, header + 8);
  file.writeUInt16LE(1, header + 12);
  file.writeUInt16LE(32, header + 14);
  file.writeUInt32LE(colourBytes + maskBytes, header + 20);

  const colour = header + 40;
  const mask = colour + colourBytes;
  for (let y = 0; y < SIZE; y++) {
    const row = SIZE - 1 - y;
    for (let x = 0; x < SIZE; x++) {
      const [r, g, b, a] = rgba.subarray((y * SIZE + x) * 4, (y * SIZE + x) * 4 + 4);
      file.set([b, g, r, a], colour + (row * SIZE + x) * 4);
      if (a === 0) file[mask + row * maskStride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return file;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

export function encodePng(rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  const rows = [];
  for (let y = 0; y < SIZE; y++) {
    rows.push(Buffer.from([0]), rgba.subarray(y * SIZE * 4, (y + 1) * SIZE * 4));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const assets = new URL("../frontend/assets/", import.meta.url);
  const rgba = renderRgba();
  writeFileSync(new URL("icon.ico", assets), encodeIco(rgba));
  writeFileSync(new URL("icon.png", assets), encodePng(rgba));
}
