// Event throughput into the page: the real program under Xvfb (driven through WebKitWebDriver)
// starts a download whose stand-in yt-dlp prints N progress lines as fast as it can. A listener
// added to the page counts the "download-progress" events and checks their order while the
// page's own progress panel handles them too; a page timer set for every 50 ms records how late
// it fires meanwhile. Printed, not asserted.
//
//   xvfb-run -a node bench/download_events.bench.mjs <clipwarden binary> [lines]
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { startProgram } from '../tests/e2e/driver.mjs';

const binary = resolve(process.argv[2] ?? 'build/clipwarden');
const lines = Number(process.argv[3] ?? 100000);
const work = mkdtempSync(join(tmpdir(), 'clw-bench-events-'));
const bin = join(work, 'bin');
mkdirSync(bin);

const progress = [];
for (let i = 0; i < lines; i++) {
  const percent = ((100 * i) / lines).toFixed(3).padStart(7);
  progress.push(`[PROGRESS] ${percent}% |   1.00MiB/s | 00:${String(i % 60).padStart(2, '0')} |   10.00MiB | bench.mp4`);
}
writeFileSync(join(work, 'progress.txt'), progress.join('\n') + '\n');
writeFileSync(join(bin, 'yt-dlp'), `#!/bin/sh\nexec cat '${join(work, 'progress.txt')}'\n`);
chmodSync(join(bin, 'yt-dlp'), 0o755);

const aloneStart = process.hrtime.bigint();
execFileSync('sh', ['-c', `'${join(bin, 'yt-dlp')}' > /dev/null`]);
const alone = Number(process.hrtime.bigint() - aloneStart) / 1e9;

const program = await startProgram({ binary, home: work, programEnv: { PATH: `${bin}:${process.env.PATH}` } });
try {
  const { driver } = program;
  await driver.wait(() => driver.executeScript('return document.readyState === "complete"'), 15000);
  await driver.manage().setTimeouts({ script: 600000 });
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const outputDir = arguments[0];
    const internals = window.__CLIPWARDEN_INTERNALS__;
    let count = 0, outOfOrder = 0, last = -1, maxLate = 0, start = 0;
    let due = performance.now() + 50;
    const timer = setInterval(() => {
      const now = performance.now();
      maxLate = Math.max(maxLate, now - due);
      due = now + 50;
    }, 50);
    const handler = internals.transformCallback((message) => {
      const payload = message.payload;
      if (payload.status === 'downloading') {
        count++;
        if (payload.percent < last) outOfOrder++;
        last = payload.percent;
        return;
      }
      const seconds = (performance.now() - start) / 1000;
      // Let the timer run a moment longer, so that a stall at the very end would show too.
      setTimeout(() => {
        clearInterval(timer);
        done({ count, outOfOrder, final: payload.status, seconds, maxLate });
      }, 200);
    });
    internals.invoke('plugin:event|listen', { event: 'download-progress', target: { kind: 'Any' }, handler })
      .then(() => {
        start = performance.now();
        return internals.invoke('start_download',
          { url: 'https://youtu.be/bench', quality: 'best', isAudio: false, format: 'mp4', outputDir });
      })
      .catch((error) => done({ error: String(error) }));
  `, join(work, 'vault'));
  if (result.error) throw new Error(result.error);
  console.log(`page event throughput: ${result.count} events (${result.outOfOrder} out of order, final "${result.final}") ` +
    `in ${result.seconds.toFixed(3)} s = ${Math.round(result.count / result.seconds)} events/s; ` +
    `50 ms page timer at most ${Math.round(result.maxLate)} ms late; the stand-in alone to /dev/null: ${alone.toFixed(3)} s`);
} finally {
  await program.stop();
  // The web engine's helper processes end shortly after the program and may still write caches.
  for (let attempt = 0; attempt < 40; attempt++) {
    try {
      rmSync(work, { recursive: true, force: true });
      break;
    } catch {
      await sleep(250);
    }
  }
}
