#!/usr/bin/env node
// Draws Clipwarden's mascot (the red retro television on dark navy) from the one pixel grid below
// and writes every picture the program carries:
//   web/public/assets/logo.png     1024 x 1024, the page's logo
//   app/icons/32x32.png, 128x128.png, 128x128@2x.png (256 px), icon.ico (16..256 px PNG entries)
//   app/icons/window-icon-16.rgba  the 16 x 16 default window icon as raw RGBA rows (1,024 bytes)
//
//   node tools/draw_icons.mjs          redraw and write the files
//   node tools/draw_icons.mjs --check  decode the committed files and compare their pixels with the grid
//
// Sizes that are whole multiples of the grid are scaled by nearest neighbour, so every grid cell
// stays a crisp square; 48 px uses nearest neighbour at 1.5x; 16 px averages each 2 x 2 block.

import { deflateSync, inflateSync } from 'node:zlib';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..');

const palette = {
  '.': [25, 37, 61], // dark navy ground
  k: [34, 16, 22], // outline
  R: [230, 57, 70], // body red
  r: [150, 28, 42], // red shade, screen bezel
  h: [255, 122, 136], // red highlight
  C: [245, 238, 219], // cream screen
  W: [255, 255, 255], // play symbol, glare
  E: [37, 27, 23], // eyes and smile
  P: [255, 150, 170], // cheeks
  Y: [255, 183, 3], // antenna tips and dial knobs
  y: [178, 123, 0], // their shade
  a: [176, 184, 200], // antenna rods
  g: [62, 74, 100], // shadow
  s: [44, 56, 82], // shadow's soft edge
  p: [120, 128, 146], // cable
  q: [172, 178, 192], // plug
  m: [228, 231, 238], // plug prongs
};

// 32 x 32 cells; every picture is this grid.
const grid = [
  '................................',
  '......YY.............YY.........',
  '......yy.............yy.........',
  '........a...........a...........',
  '.........a.........a............',
  '..........a.kkkkk.a.............',
  '...........kRRRRRk..............',
  '..kkkkkkkkkkkkkkkkkkkkkkkkk.....',
  '.khhhhhhhhhhhhhhhhhhhhhhhhrk....',
  '.khRRrrrrrrrrrrrrrrrrRRRRRrk....',
  '.khRrCCCRRCCCCCCCCCCCrRRRRrk....',
  '.khRrCCCRWRRCCCCCCWWCrRkkkrk....',
  '.khRrCCCRWWWRRCCCCCWCrRRRRrk....',
  '.khRrCCCRWWWWWRRCCCCCrRkkkrk....',
  '.khRrCCCRWWEWWEWRRCCCrRRRRrk....',
  '.khRrCCCRWPWWWWPWWRCCrRkkkrk....',
  '.khRrCCCRWWEWWEWRRCCCrRRRRrk....',
  '.khRrCCCRWWWEERRCCCCCrRkkkrk....',
  '.khRrCCCRWWWRRCCCCCCCrRRRRrk....',
  '.khRrCCCRWRRCCCCCCCCCrRkkkrk....',
  '.khRrCCCRRCCCCCCCCCCCrRRRRrkpp..',
  '.khRRrrrrrrrrrrrrrrrrRRRRRrk.p..',
  '.khRYYRYYRRkRkRkRkRkRkRkRkrk.p..',
  '.khRYyRYyRRkRkRkRkRkRkRkRkrk.p..',
  '.krrrrrrrrrrrrrrrrrrrrrrrrrk.p..',
  '..kkkkkkkkkkkkkkkkkkkkkkkkk..p..',
  '.....kRk...........kRk......qqq.',
  '...ggkRkgggggggggggkRkgggg..qqq.',
  '..sggkkkgggggggggggkkkggggs.m.m.',
  '....sssssssssssssssssssss.......',
  '................................',
  '................................',
];

const GRID = 32;

/** RGBA pixels of the grid at `size` x `size`. */
function render(size) {
  if (size * 2 === GRID) return averageHalf(render(GRID), GRID);
  const out = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    const row = grid[Math.floor((y * GRID) / size)];
    for (let x = 0; x < size; x++) {
      const [r, g, b] = palette[row[Math.floor((x * GRID) / size)]];
      out.set([r, g, b, 255], (y * size + x) * 4);
    }
  }
  return out;
}

/** Halves an image by averaging each 2 x 2 block (used only for the 16 px picture). */
function averageHalf(pixels, size) {
  const half = size / 2;
  const out = Buffer.alloc(half * half * 4);
  for (let y = 0; y < half; y++) {
    for (let x = 0; x < half; x++) {
      for (let c = 0; c < 4; c++) {
        let sum = 0;
        for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
          sum += pixels[((2 * y + dy) * size + 2 * x + dx) * 4 + c];
        }
        out[(y * half + x) * 4 + c] = Math.round(sum / 4);
      }
    }
  }
  return out;
}

// ---- PNG: IHDR, one IDAT, IEND; 8-bit RGBA, not interlaced ----

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const typeAndData = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typeAndData));
  return Buffer.concat([length, typeAndData, crc]);
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function encodePng(pixels, size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // bit depth 8, RGBA, deflate, adaptive filters, no interlace
  const stride = size * 4;
  const raw = Buffer.alloc((stride + 1) * size);
  for (let y = 0; y < size; y++) {
    raw[y * (stride + 1)] = 0; // filter: none
    pixels.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([
    PNG_SIGNATURE,
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Reads back a PNG this script wrote: its chunk types, size and RGBA pixels. */
function decodePng(file) {
  if (!file.subarray(0, 8).equals(PNG_SIGNATURE)) throw new Error('not a PNG');
  const types = [];
  const idat = [];
  let size = 0;
  for (let at = 8; at < file.length; ) {
    const length = file.readUInt32BE(at);
    const type = file.toString('ascii', at + 4, at + 8);
    const data = file.subarray(at + 8, at + 8 + length);
    if (file.readUInt32BE(at + 8 + length) !== crc32(file.subarray(at + 4, at + 8 + length))) {
      throw new Error(`bad CRC in ${type}`);
    }
    types.push(type);
    if (type === 'IHDR') {
      size = data.readUInt32BE(0);
      if (data.readUInt32BE(4) !== size || !data.subarray(8).equals(Buffer.from([8, 6, 0, 0, 0]))) {
        throw new Error('not a square 8-bit RGBA PNG without interlace');
      }
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = size * 4;
  const pixels = Buffer.alloc(stride * size);
  for (let y = 0; y < size; y++) {
    if (raw[y * (stride + 1)] !== 0) throw new Error('unexpected row filter');
    raw.copy(pixels, y * stride, y * (stride + 1) + 1, (y + 1) * (stride + 1));
  }
  return { types, size, pixels };
}

// ---- ICO: PNG entries, the 256 px one recording its size as 0 ----

const ICO_SIZES = [16, 32, 48, 64, 128, 256];

function encodeIco(pngs) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(pngs.length, 4);
  let offset = 6 + 16 * pngs.length;
  const entries = pngs.map(({ size, png }) => {
    const entry = Buffer.alloc(16);
    entry[0] = size % 256;
    entry[1] = size % 256;
    entry.writeUInt16LE(1, 4); // planes
    entry.writeUInt16LE(32, 6); // bits per pixel
    entry.writeUInt32LE(png.length, 8);
    entry.writeUInt32LE(offset, 12);
    offset += png.length;
    return entry;
  });
  return Buffer.concat([header, ...entries, ...pngs.map(({ png }) => png)]);
}

function decodeIco(file) {
  const count = file.readUInt16LE(4);
  return Array.from({ length: count }, (_, i) => {
    const entry = 6 + 16 * i;
    const length = file.readUInt32LE(entry + 8);
    const offset = file.readUInt32LE(entry + 12);
    return { recordedSize: file[entry], png: file.subarray(offset, offset + length) };
  });
}

// ---- the files ----

const pngOutputs = [
  ['web/public/assets/logo.png', 1024],
  ['app/icons/32x32.png', 32],
  ['app/icons/128x128.png', 128],
  ['app/icons/128x128@2x.png', 256],
];
const ICO_PATH = 'app/icons/icon.ico';
const WINDOW_ICON_PATH = 'app/icons/window-icon-16.rgba';

function writeAll() {
  const write = (path, bytes) => {
    mkdirSync(dirname(join(repoRoot, path)), { recursive: true });
    writeFileSync(join(repoRoot, path), bytes);
    console.log(`${path}: ${bytes.length} bytes`);
  };
  for (const [path, size] of pngOutputs) write(path, encodePng(render(size), size));
  write(ICO_PATH, encodeIco(ICO_SIZES.map((size) => ({ size, png: encodePng(render(size), size) }))));
  write(WINDOW_ICON_PATH, render(16));
}

function checkAll() {
  const problems = [];
  const expectPicture = (label, { types, size, pixels }, wantSize) => {
    if (types.join(',') !== 'IHDR,IDAT,IEND') problems.push(`${label}: chunks ${types.join(',')}`);
    if (size !== wantSize) problems.push(`${label}: ${size} px, want ${wantSize}`);
    else if (!pixels.equals(render(size))) problems.push(`${label}: pixels differ from the grid`);
  };
  const read = (path) => readFileSync(join(repoRoot, path));
  for (const [path, size] of pngOutputs) expectPicture(path, decodePng(read(path)), size);
  const icons = decodeIco(read(ICO_PATH));
  if (icons.length !== ICO_SIZES.length) problems.push(`${ICO_PATH}: ${icons.length} entries`);
  icons.forEach(({ recordedSize, png }, i) => {
    const want = ICO_SIZES[i];
    if (recordedSize !== want % 256) problems.push(`${ICO_PATH}[${i}]: recorded size ${recordedSize}`);
    expectPicture(`${ICO_PATH}[${i}]`, decodePng(png), want);
  });
  if (!read(WINDOW_ICON_PATH).equals(render(16))) problems.push(`${WINDOW_ICON_PATH}: differs`);
  for (const problem of problems) console.error(problem);
  if (problems.length) {
    console.error('Run node tools/draw_icons.mjs to redraw the pictures.');
    process.exit(1);
  }
  console.log('all pictures match the grid');
}

for (const [i, row] of grid.entries()) {
  if (row.length !== GRID) throw new Error(`grid row ${i} has ${row.length} cells`);
  for (const cell of row) if (!palette[cell]) throw new Error(`grid row ${i}: unknown cell "${cell}"`);
}
if (grid.length !== GRID) throw new Error(`grid has ${grid.length} rows`);

if (process.argv.includes('--check')) checkAll();
else writeAll();
