// A loopback stand-in for a video site, for end-to-end tests of the inspection road: a watch
// page whose schema.org VideoObject carries title, channel, duration, views and thumbnail (read
// by the real yt-dlp's generic extractor), the clip it points to, and the thumbnail picture. A
// small yt-dlp wrapper maps YouTube links onto it and runs the real yt-dlp.
import { createServer } from 'node:http';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

export const VIDEO = {
  title: 'Loopback Quest \u2694 \u00c9pisode 1',
  channel: 'Pixel Channel',
  durationIso: 'PT3M32S',
  durationText: '03:32',
  views: 1250000,
  viewsText: '1.3M',
};

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** A 32×18 picture in two colours, so that the page shows a real thumbnail, not its logo. */
function thumbnailPng() {
  const width = 32;
  const height = 18;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const lit = (x + y) % 4 < 2;
      row.set(lit ? [255, 64, 160] : [32, 16, 64], 1 + x * 3);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(Buffer.concat(rows))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

function watchPage(origin) {
  const videoObject = {
    '@context': 'https://schema.org',
    '@type': 'VideoObject',
    name: VIDEO.title,
    description: 'A clip served on the loopback interface',
    author: { '@type': 'Person', name: VIDEO.channel },
    duration: VIDEO.durationIso,
    thumbnailUrl: `${origin}/thumb.png`,
    uploadDate: '2024-01-02',
    contentUrl: `${origin}/clip.mp4`,
    encodingFormat: 'video/mp4',
    interactionStatistic: {
      '@type': 'InteractionCounter',
      interactionType: { '@type': 'WatchAction' },
      userInteractionCount: VIDEO.views,
    },
  };
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Loopback watch page</title>
<script type="application/ld+json">${JSON.stringify(videoObject)}</script></head>
<body><h1>Loopback Quest</h1></body></html>`;
}

/** Starts the site on 127.0.0.1; resolves to { origin, thumbnailUrl, watchUrl, requests, close }. */
export async function startVideoSite() {
  const requests = [];
  let origin = '';
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    requests.push(path);
    if (path === '/watch') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(watchPage(origin));
    } else if (path === '/clip.mp4') {
      res.writeHead(200, { 'content-type': 'video/mp4' }).end(Buffer.alloc(4096));
    } else if (path === '/thumb.png') {
      res.writeHead(200, { 'content-type': 'image/png' }).end(thumbnailPng());
    } else {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    watchUrl: `${origin}/watch`,
    thumbnailUrl: `${origin}/thumb.png`,
    requests,
    close: () => new Promise((done) => server.close(done)),
  };
}

/**
 * Writes `dir/yt-dlp`: each argument that matches one of the shell patterns of `links` (pairs of
 * pattern and target, the first match counts) becomes that target, then the real yt-dlp runs with
 * them. Put `dir` first on the search path of the program under test.
 */
export function writeLinkMappingYtdlp(dir, links, realYtdlp = '/usr/bin/yt-dlp') {
  mkdirSync(dir, { recursive: true });
  const wrapper = join(dir, 'yt-dlp');
  const cases = links.map(([pattern, target]) => `    ${pattern}) arg='${target}' ;;\n`).join('');
  writeFileSync(
    wrapper,
    `#!/bin/sh
# Maps YouTube links onto the loopback video site, then runs the real yt-dlp.
for arg do
  shift
  case "$arg" in
${cases}  esac
  set -- "$@" "$arg"
done
exec '${realYtdlp}' "$@"
`,
  );
  chmodSync(wrapper, 0o755);
  return wrapper;
}

/**
 * Writes `dir/yt-dlp`: every YouTube link among its arguments becomes the site's watch page
 * (a link whose path contains "missing" becomes a page that does not exist), then the real
 * yt-dlp runs with them.
 */
export function writeYtdlpWrapper(dir, site, realYtdlp = '/usr/bin/yt-dlp') {
  return writeLinkMappingYtdlp(dir, [
    ['*youtube.com/*missing*|*youtu.be/*missing*', `${site.origin}/missing`],
    ['*youtube.com/*|*youtu.be/*', site.watchUrl],
  ], realYtdlp);
}

/**
 * Writes `dir/yt-dlp`, a yt-dlp that takes its time: the version query answers at once, an
 * update waits `seconds` and then reports yt-dlp up to date (it never reaches the internet), and
 * every other call (an inspection) waits `seconds` and then runs as `writeYtdlpWrapper`'s does.
 */
export function writeSlowYtdlp(dir, site, seconds, realYtdlp = '/usr/bin/yt-dlp') {
  const mapper = writeYtdlpWrapper(join(dir, 'mapper'), site, realYtdlp);
  mkdirSync(dir, { recursive: true });
  const slow = join(dir, 'yt-dlp');
  writeFileSync(
    slow,
    `#!/bin/sh
case "$1" in
  --version) exec '${realYtdlp}' --version ;;
  -U) sleep ${seconds}; echo 'yt-dlp is up to date'; exit 0 ;;
esac
sleep ${seconds}
exec '${mapper}' "$@"
`,
  );
  chmodSync(slow, 0o755);
  return slow;
}
