// The brand icon is read by the native side as well (default window icon),
// so its layout must be exactly one 32 x 32, 32-bit image.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { inflateSync } from "node:zlib";
import { FRONTEND_DIR, readDist } from "./support.mjs";

const SIZE = 32;

test("the built icon is the committed icon", () => {
  assert.deepEqual(readDist("assets/icon-BUnBlDl9.ico"), readFileSync(join(FRONTEND_DIR, "assets/icon.ico")));
});

test("the icon file holds one 32 x 32, 32-bit image with colour and mask", () => {
  const ico = readDist("assets/icon-BUnBlDl9.ico");
  const fields = [
    ["file size", ico.length, 4286],
    ["reserved", ico.readUInt16LE(0), 0],
    ["type (icon)", ico.readUInt16LE(2), 1],
    ["image count", ico.readUInt16LE(4), 1],
    ["entry width", ico[6], SIZE],
    ["entry height", ico[7], SIZE],
    ["entry planes", ico.readUInt16LE(10), 1],
    ["entry bits", ico.readUInt16LE(12), 32],
    ["image bytes", ico.readUInt32LE(14), 40 + 4096 + 128],
    ["image offset", ico.readUInt32LE(18), 22],
    ["header size", ico.readUInt32LE(22), 40],
    ["bitmap width", ico.readInt32LE(26), SIZE],
    ["bitmap height (colour and mask)", ico.readInt32LE(30), 2 * SIZE],
    ["bitmap planes", ico.readUInt16LE(34), 1],
    ["bitmap bits", ico.readUInt16LE(36), 32],
    ["compression", ico.readUInt32LE(38), 0],
  ];
  for (const [name, actual, expected] of fields) assert.equal(actual, expected, name);
});

// Straight RGBA, rows top to bottom, from the icon's bottom-up BGRA rows.
function icoPixels(ico) {
  const pixels = Buffer.alloc(SIZE * SIZE * 4);
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const at = 62 + ((SIZE - 1 - y) * SIZE + x) * 4;
      pixels.set([ico[at + 2], ico[at + 1], ico[at], ico[at + 3]], (y * SIZE + x) * 4);
    }
  }
  return pixels;
}

function maskBit(ico, x, y) {
  const row = 62 + SIZE * SIZE * 4 + (SIZE - 1 - y) * 4;
  return (ico[row + (x >> 3)] >> (7 - (x & 7))) & 1;
}

test("the mask marks exactly the fully transparent pixels, and the image is neither empty nor opaque", () => {
  const ico = readDist("assets/icon-BUnBlDl9.ico");
  const pixels = icoPixels(ico);
  let transparent = 0;
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const clear = pixels[(y * SIZE + x) * 4 + 3] === 0;
      transparent += clear;
      assert.equal(maskBit(ico, x, y), clear ? 1 : 0, `mask at ${x},${y}`);
    }
  }
  assert.ok(transparent > 0 && transparent < SIZE * SIZE / 2, `${transparent} transparent pixels`);
});

function pngPixels(png) {
  assert.deepEqual([...png.subarray(12, 16)].map((c) => String.fromCharCode(c)).join(""), "IHDR");
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [SIZE, SIZE, 8, 6]);
  const data = [];
  for (let at = 8; at < png.length; at += 12 + png.readUInt32BE(at)) {
    if (png.toString("ascii", at + 4, at + 8) === "IDAT") data.push(png.subarray(at + 8, at + 8 + png.readUInt32BE(at)));
  }
  const rows = inflateSync(Buffer.concat(data));
  const pixels = Buffer.alloc(SIZE * SIZE * 4);
  for (let y = 0; y < SIZE; y++) {
    assert.equal(rows[y * (SIZE * 4 + 1)], 0, "filter type of row " + y);
    rows.copy(pixels, y * SIZE * 4, y * (SIZE * 4 + 1) + 1, (y + 1) * (SIZE * 4 + 1));
  }
  return pixels;
}

test("the desktop entry's PNG shows the same pixels as the icon", () => {
  const ico = readDist("assets/icon-BUnBlDl9.ico");
  const png = readFileSync(join(FRONTEND_DIR, "assets/icon.png"));
  assert.deepEqual(pngPixels(png), icoPixels(ico));
});
