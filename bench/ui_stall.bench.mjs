// The UI thread's longest stall while a tool runs. The program runs under Xvfb through
// WebKitWebDriver with a yt-dlp first on its search path that takes `seconds` for an inspection
// and for an update (tests/e2e/video-site.mjs). While the page waits for `fetch_video_info`, then
// for `update_ytdlp`, it calls the built-in `plugin:app|version` back to back; every such call
// goes through the UI thread, so the longest of them is the longest the thread was held. Printed
// with the median call and the tool command's own time, next to the same figures at rest.
// Last, a burst of eight calls of 15 MB each through the page's bridge: the UI thread's longest
// stall meanwhile (probed from outside the page, next to the same probe at rest) and the
// program's memory before, at its peak and after the answers (tests/e2e/large-calls.mjs).
//
//   xvfb-run -a node bench/ui_stall.bench.mjs <clipwarden binary> [seconds]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startProgram } from '../tests/e2e/driver.mjs';
import { startVideoSite, writeSlowYtdlp } from '../tests/e2e/video-site.mjs';
import { largeCallBurst, windowThreadAtRest } from '../tests/e2e/large-calls.mjs';

const binary = resolve(process.argv[2] ?? 'build/clipwarden');
const seconds = Number(process.argv[3] ?? 3);

const site = await startVideoSite();
const work = mkdtempSync(join(tmpdir(), 'clw-bench-stall-'));
const slowDir = join(work, 'slow-bin');
writeSlowYtdlp(slowDir, site, seconds);
const program = await startProgram({ binary, home: work, programEnv: { PATH: `${slowDir}:${process.env.PATH}` } });

// Built-in calls back to back while `command` runs (or for `restMs` when there is none).
function measure(command, args, restMs) {
  return program.driver.executeAsyncScript(`const [command, args, restMs, done] = arguments;
    const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
    (async () => {
      const started = performance.now();
      let running = true;
      const tool = command
        ? invoke(command, args).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))
            .finally(() => { running = false; })
        : new Promise((rest) => setTimeout(() => { running = false; rest({ ok: true }); }, restMs));
      const calls = [];
      while (running) {
        const before = performance.now();
        await invoke('plugin:app|version');
        calls.push(performance.now() - before);
      }
      const answer = await tool;
      done({ calls, toolMs: performance.now() - started, ok: answer.ok, value: String(answer.value).slice(0, 80) });
    })().catch((error) => done({ error: String(error) }));`, command, args, restMs);
}

function report(label, result) {
  if (result.error) {
    console.log(`${label}: failed: ${result.error}`);
    return;
  }
  const sorted = [...result.calls].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)] ?? NaN;
  const longest = sorted[sorted.length - 1] ?? NaN;
  console.log(`${label.padEnd(28)} longest UI stall ${longest.toFixed(1).padStart(8)} ms   median call ${median.toFixed(2).padStart(6)} ms` +
    `   ${String(result.calls.length).padStart(6)} calls   command ${result.toolMs.toFixed(0)} ms` +
    (result.ok ? '' : ` (failed: ${result.value})`));
}

function reportBurst(restStall, burst) {
  const failed = burst.answers.filter((answer) => answer.startsWith('failed'));
  console.log(`${'8 calls of 15 MB at once'.padEnd(28)} longest UI stall ${burst.longestStall.toFixed(1).padStart(8)} ms` +
    `   (at rest ${restStall.toFixed(1)} ms, ${burst.probes} probes)   memory ${burst.rssBefore.toFixed(0)} MiB before,` +
    ` ${burst.rssPeak.toFixed(0)} MiB at most, ${burst.rssAfter.toFixed(0)} MiB after   answered in ${(burst.answeredMs / 1000).toFixed(1)} s` +
    (failed.length ? ` (${failed.length} failed: ${failed[0].slice(0, 80)})` : ''));
}

try {
  await program.driver.wait(() => program.driver.executeScript('return document.readyState === "complete"'), 15000);
  await program.driver.manage().setTimeouts({ script: 120000 });
  console.log(`${binary}, tools taking ${seconds} s`);
  report('at rest', await measure(null, null, seconds * 1000));
  report('during an inspection', await measure('fetch_video_info', { url: 'https://www.youtube.com/watch?v=Xk3vPixel01' }));
  report('during an update', await measure('update_ytdlp', {}));
  reportBurst(await windowThreadAtRest(program.driver, seconds * 1000), await largeCallBurst(program));
} finally {
  await program.stop();
  await site.close();
  rmSync(work, { recursive: true, force: true });
}
