// What the benchmarks share to compare Clipwarden with WebKitGTK's MiniBrowser: where MiniBrowser
// is, and the page build served from a loopback server with a one-line reporter of its
// DOMContentLoaded.
import { readFileSync, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, extname } from 'node:path';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// MiniBrowser's copy of the page reports the time of its DOMContentLoaded.
const REPORTER = `<script>document.addEventListener('DOMContentLoaded', () => fetch('/__dcl?t=' + Date.now()));</script>`;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2', '.woff': 'font/woff' };

// Serves `dist` on 127.0.0.1. `lastDcl()` is the time the page last reported, `forgetDcl()`
// clears it before the next start.
export async function servePage(dist) {
  let reportedDcl = null;
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    if (url.pathname === '/__dcl') {
      reportedDcl = Number(url.searchParams.get('t'));
      response.writeHead(204).end();
      return;
    }
    const path = join(dist, decodeURIComponent(url.pathname));
    if (!path.startsWith(dist) || !existsSync(path) || statSync(path).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
    const body = readFileSync(path);
    response.end(path.endsWith('index.html') ? body.toString('utf8').replace('</body>', `${REPORTER}</body>`) : body);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    lastDcl: () => reportedDcl,
    forgetDcl: () => {
      reportedDcl = null;
    },
    close: () => server.close(),
  };
}
