// Idle benchmark, side by side with WebKitGTK's MiniBrowser showing the same page from a loopback
// server, in one run under Xvfb. Each program is started as a user starts it (no WebDriver, no
// engine switches in its environment); once its page is up (Clipwarden: the page's start-up
// query reached a stand-in yt-dlp; MiniBrowser: the page reported its DOMContentLoaded) and has
// settled for three seconds, the processor time of the program and of every process below it
// (WebKit's web and network processes) is taken over `seconds` of idling. Printed per process
// kind, with Clipwarden's total as a share of MiniBrowser's; a third run of MiniBrowser with GL
// compositing switched off shows what WebKit itself costs to paint the page the program's way.
//
//   xvfb-run -a node bench/idle.bench.mjs <clipwarden binary> [seconds] [page build folder]
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { programFolders, descendants } from '../tests/e2e/driver.mjs';
import { MINIBROWSER, servePage } from './minibrowser.mjs';

const binary = resolve(process.argv[2] ?? 'build/clipwarden');
const seconds = Number(process.argv[3] ?? 30);
const dist = resolve(process.argv[4] ?? 'build/web-dist');
const GOAL = 0.1;
const SETTLE_MS = 3000;
const START_LIMIT_MS = 60000;
const TICKS_PER_SECOND = 100;

const work = mkdtempSync(join(tmpdir(), 'clw-bench-idle-'));
const page = await servePage(dist);

// A stand-in yt-dlp that notes that the page's start-up query reached the program.
const bin = join(work, 'bin');
mkdirSync(bin);
const markFile = join(work, 'answered');
writeFileSync(join(bin, 'yt-dlp'), `#!/bin/sh\necho 2025.01.01\ntouch "${markFile}"\n`);
chmodSync(join(bin, 'yt-dlp'), 0o755);

const env = { ...process.env, PATH: `${bin}:${process.env.PATH}`, ...programFolders(work) };

// Processor time (user + system, in clock ticks) and kind of each process below `root`.
function cpuTicks(root) {
  const byPid = new Map();
  for (const pid of descendants(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const kind = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      byPid.set(pid, { kind, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {}
  }
  return byPid;
}

// Seconds of processor time per process kind over the idle span (a process that started
// meanwhile counts from zero).
async function idleCost(root) {
  const before = cpuTicks(root);
  await sleep(seconds * 1000);
  const after = cpuTicks(root);
  const byKind = {};
  let total = 0;
  for (const [pid, { kind, ticks }] of after) {
    const used = (ticks - (before.get(pid)?.ticks ?? 0)) / TICKS_PER_SECOND;
    byKind[kind] = (byKind[kind] ?? 0) + used;
    total += used;
  }
  return { byKind, total };
}

async function waitFor(ready, what) {
  const deadline = Date.now() + START_LIMIT_MS;
  while (!ready()) {
    if (Date.now() > deadline) throw new Error(`${what} did not show its page within ${START_LIMIT_MS / 1000} s`);
    await sleep(50);
  }
}

async function measure(command, args, ready, what, extraEnv = {}) {
  const child = spawn(command, args, { env: { ...env, ...extraEnv }, stdio: 'ignore', detached: true });
  try {
    await waitFor(ready, what);
    await sleep(SETTLE_MS);
    return await idleCost(child.pid);
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    await new Promise((done) => (child.exitCode !== null ? done() : child.once('exit', done)));
    await sleep(500);  // its web processes end with it
  }
}

const format = (value) => value.toFixed(2).padStart(8);
function report(label, cost) {
  const kinds = Object.entries(cost.byKind)
    .sort(([, a], [, b]) => b - a)
    .map(([kind, used]) => `${kind} ${used.toFixed(2)}`)
    .join(', ');
  console.log(`${label.padEnd(34)} ${format(cost.total)} s   (${kinds})`);
}

try {
  rmSync(markFile, { force: true });
  const clipwarden = await measure(binary, [], () => existsSync(markFile), 'Clipwarden');
  page.forgetDcl();
  const miniBrowser = await measure(MINIBROWSER, [page.url], () => page.lastDcl() !== null, 'MiniBrowser');
  // For reference, what WebKit itself costs to show the page without GL compositing, as the
  // program shows it when the GL renderer is software.
  page.forgetDcl();
  const withoutGl = await measure(MINIBROWSER, [page.url], () => page.lastDcl() !== null, 'MiniBrowser', {
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  });
  const ratio = clipwarden.total / miniBrowser.total;
  console.log(`Idle, ${seconds} s with the page shown, processor time of the program and its WebKit processes, under Xvfb`);
  report('Clipwarden', clipwarden);
  report('MiniBrowser', miniBrowser);
  report('MiniBrowser without GL compositing', withoutGl);
  console.log(`${'Clipwarden / MiniBrowser'.padEnd(34)} ${ratio.toFixed(3).padStart(8)}     goal <= ${GOAL}: ${ratio <= GOAL ? 'met' : 'missed'}`);
} finally {
  page.close();
  rmSync(work, { recursive: true, force: true });
}
