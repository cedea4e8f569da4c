// Build step: compiles the front end's built files into the embedded file table. Each file becomes
// one brotli stream with a 22-bit window (text compressed at the highest quality; a PNG or a web
// font, which is compressed already, held in uncompressed meta-blocks), looked up through a perfect hash. The
// three script digests are written in the text form of a content-security policy.
//
//   node tools/gen_asset_table.mjs <dist folder> <out.cpp>
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { brotliCompressSync, brotliDecompressSync, constants as zlib } from 'node:zlib';
import { createHash } from 'node:crypto';

const [distDir, outPath] = process.argv.slice(2);
const fail = (message) => {
  console.error(`gen_asset_table: ${message}`);
  process.exit(1);
};

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

const WINDOW_BITS = 22;

// A stream of uncompressed meta-blocks (at most 2^24 bytes each) and the empty last block.
export function storedBrotli(data) {
  const bytes = [];
  let bitBuffer = 0, bitCount = 0;
  const writeBits = (value, count) => {
    for (let i = 0; i < count; i++) {
      bitBuffer |= ((value >>> i) & 1) << bitCount++;
      if (bitCount === 8) { bytes.push(bitBuffer); bitBuffer = 0; bitCount = 0; }
    }
  };
  const flushToByte = () => { if (bitCount) { bytes.push(bitBuffer); bitBuffer = 0; bitCount = 0; } };
  // WBITS 22: a one bit, then 22 - 17 in three bits.
  writeBits(1, 1);
  writeBits(WINDOW_BITS - 17, 3);
  const chunks = [];
  for (let at = 0; at < data.length; at += 1 << 24) chunks.push(data.subarray(at, Math.min(data.length, at + (1 << 24))));
  const out = [];
  for (const chunk of chunks) {
    const lengthMinusOne = chunk.length - 1;
    const nibbles = Math.max(4, Math.ceil(Math.max(1, 32 - Math.clz32(lengthMinusOne)) / 4));
    writeBits(0, 1);              // ISLAST
    writeBits(nibbles - 4, 2);    // MNIBBLES
    writeBits(lengthMinusOne, nibbles * 4);
    writeBits(1, 1);              // ISUNCOMPRESSED
    flushToByte();
    out.push(Buffer.from(bytes.splice(0)), chunk);
  }
  writeBits(1, 1);  // ISLAST
  writeBits(1, 1);  // ISLASTEMPTY
  flushToByte();
  out.push(Buffer.from(bytes));
  return Buffer.concat(out);
}

// Formats whose bytes are compressed already: brotli would only add to them.
const PRECOMPRESSED = ['.png', '.woff2', '.woff'];

function compress(path, data) {
  if (PRECOMPRESSED.some((ext) => path.endsWith(ext)) && data.length > 0) return storedBrotli(data);
  return brotliCompressSync(data, {
    params: {
      [zlib.BROTLI_PARAM_QUALITY]: zlib.BROTLI_MAX_QUALITY,
      [zlib.BROTLI_PARAM_LGWIN]: WINDOW_BITS,
      [zlib.BROTLI_PARAM_MODE]: zlib.BROTLI_MODE_TEXT,
      [zlib.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  });
}

// FNV-1a over the key, seeded; the same arithmetic as PerfectHashIndex in the shell.
const MASK64 = (1n << 64n) - 1n;
function hash(seed, key) {
  let h = 0xcbf29ce484222325n ^ seed;
  for (const byte of Buffer.from(key, 'utf8')) {
    h ^= BigInt(byte);
    h = (h * 0x100000001b3n) & MASK64;
  }
  return h;
}

// Displacement search (hash, displace and compress): buckets of about five keys, the fullest
// placed first, each with the first displacement pair that puts all its keys into free slots.
function perfectHash(keys) {
  const n = keys.length;
  const bucketCount = Math.max(1, Math.ceil(n / 5));
  for (let seed = 0n; seed < 100000n; seed++) {
    const hashes = keys.map((key) => {
      const h = hash(seed, key);
      return { bucket: Number((h >> 48n) % BigInt(bucketCount)), f1: Number((h >> 24n) & 0xffffffn), f2: Number(h & 0xffffffn) };
    });
    const buckets = Array.from({ length: bucketCount }, (_, b) => ({ b, keys: [] }));
    hashes.forEach((h, i) => buckets[h.bucket].keys.push(i));
    buckets.sort((x, y) => y.keys.length - x.keys.length);
    const slots = new Array(n).fill(-1);
    const displacements = new Array(bucketCount * 2).fill(0);
    const place = (bucket) => {
      for (let d1 = 0; d1 < n; d1++) {
        for (let d2 = 0; d2 < n; d2++) {
          const idx = bucket.keys.map((k) => (d1 * hashes[k].f1 + hashes[k].f2 + d2) % n);
          if (new Set(idx).size !== idx.length || idx.some((i) => slots[i] !== -1)) continue;
          idx.forEach((i, j) => (slots[i] = bucket.keys[j]));
          displacements[2 * bucket.b] = d1;
          displacements[2 * bucket.b + 1] = d2;
          return true;
        }
      }
      return false;
    };
    if (buckets.every(place)) return { seed, displacements, slots };
  }
  fail('no perfect hash found');
}

const files = walk(distDir)
  .map((full) => ({ path: '/' + relative(distDir, full).split(sep).join('/'), data: readFileSync(full) }))
  .sort((a, b) => (a.path < b.path ? -1 : 1));
if (!files.some((f) => f.path === '/index.html')) fail(`${distDir} has no index.html`);

for (const file of files) {
  file.stored = compress(file.path, file.data);
  if (!brotliDecompressSync(file.stored).equals(file.data)) fail(`${file.path} does not round-trip`);
}
const scripts = files.filter((f) => f.path.endsWith('.js'));
const digests = scripts.map((f) => `'sha256-${createHash('sha256').update(f.data).digest('base64')}'`);
const { seed, displacements, slots } = perfectHash(files.map((f) => f.path));

const byteArray = (buffer) => {
  const lines = [];
  for (let i = 0; i < buffer.length; i += 32) lines.push(Array.from(buffer.subarray(i, i + 32)).join(','));
  return lines.join(',\n');
};
const str = (text) => JSON.stringify(text);

const out = `// Generated by tools/gen_asset_table.mjs from the front end's build; do not edit.
#include "app/app_data.hpp"

#include <array>
#include <cstdint>

namespace clw::app {

namespace {

${files.map((f, i) => `// ${f.path}: ${f.data.length} bytes, stored in ${f.stored.length}
alignas(16) const std::uint8_t kStored${i}[] = {
${byteArray(f.stored)}
};`).join('\n\n')}

const std::array<shell::AssetEntry, ${files.length}> kEntries = {{
${slots.map((fileIndex) => `    {${str(files[fileIndex].path)}, kStored${fileIndex}},`).join('\n')}
}};

const std::array<std::uint32_t, ${displacements.length}> kDisplacements = {${displacements.join(', ')}};

const std::array<shell::CspDigest, ${digests.length}> kScriptDigests = {{
${digests.map((d) => `    {shell::CspDigestKind::script, ${str(d)}},`).join('\n')}
}};

}  // namespace

shell::AssetTable make_asset_table() {
  return shell::AssetTable(shell::PerfectHashIndex{${seed}ULL, kDisplacements}, kEntries, kScriptDigests, {}, {});
}

}  // namespace clw::app
`;
writeFileSync(outPath, out);
const storedTotal = files.reduce((n, f) => n + f.stored.length, 0);
const rawTotal = files.reduce((n, f) => n + f.data.length, 0);
console.log(`gen_asset_table: ${files.length} files, ${rawTotal} bytes stored in ${storedTotal}`);
