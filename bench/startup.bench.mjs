// Start-up benchmark, side by side with WebKitGTK's MiniBrowser opening the same page from a
// loopback server. Each program is started 10 times under Xvfb (Clipwarden through
// WebKitWebDriver, MiniBrowser directly); for each start it measures, from the moment the process
// was started:
//   - the page's DOMContentLoaded (Clipwarden: the page's navigation timing; MiniBrowser: a
//     one-line reporter that the loopback server appends to the page, which sends the time),
//   - Clipwarden only: the first command answered (the page's get_app_info at start-up reaches a
//     stand-in yt-dlp first on the search path, which notes the time as it answers),
// and, after two seconds of idling, the proportional set size (PSS) of the program and all its
// WebKit processes together. Medians are printed, with the stripped size of the executable.
//
//   xvfb-run -a node bench/startup.bench.mjs <clipwarden binary> [runs] [page build folder]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, chmodSync, readFileSync, existsSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { spawn } from 'node:child_process';
import { WebDriver, Capabilities } from 'selenium-webdriver';
import { HttpClient, Executor } from 'selenium-webdriver/http/index.js';
import { freePort, descendants } from '../tests/e2e/driver.mjs';
import { MINIBROWSER, servePage } from './minibrowser.mjs';

const binary = resolve(process.argv[2] ?? 'build/clipwarden');
const runs = Number(process.argv[3] ?? 10);
const dist = resolve(process.argv[4] ?? 'build/web-dist');
const work = mkdtempSync(join(tmpdir(), 'clw-bench-'));

const page = await servePage(dist);

// A stand-in yt-dlp that notes when it answers.
const bin = join(work, 'bin');
execFileSync('mkdir', ['-p', bin]);
const markFile = join(work, 'answered');
writeFileSync(join(bin, 'yt-dlp'),
  `#!/bin/sh\necho 2025.01.01\n[ -e "${markFile}" ] || { date +%s%N > "${markFile}.new" && mv "${markFile}.new" "${markFile}"; }\n`);
chmodSync(join(bin, 'yt-dlp'), 0o755);

function wrapper(name, target) {
  const path = join(work, name);
  writeFileSync(path, `#!/bin/sh\ndate +%s%N > "${work}/${name}.start"\necho $$ > "${work}/${name}.pid"\nexec "${target}" "$@"\n`);
  chmodSync(path, 0o755);
  return path;
}

const pssKiB = (pid) => {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n').find((l) => l.startsWith('Pss:'));
    return Number(line.split(/\s+/)[1]);
  } catch {
    return 0;
  }
};

async function startMiniBrowser(env) {
  page.forgetDcl();
  const start = Date.now();
  const child = spawn(MINIBROWSER, [page.url], { env, stdio: 'ignore', detached: true });
  try {
    for (let tries = 0; tries < 400 && page.lastDcl() === null; tries++) await sleep(25);
    await sleep(2000);
    const pss = descendants(child.pid).reduce((sum, p) => sum + pssKiB(p), 0);
    return { dcl: page.lastDcl() === null ? null : page.lastDcl() - start, pss };
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {}
    await sleep(300);
  }
}

async function startOnce(driverUrl, name, target, args, isClipwarden) {
  rmSync(markFile, { force: true });
  for (const stale of ['start', 'pid']) rmSync(join(work, `${name}.${stale}`), { force: true });
  const launcher = wrapper(name, target);
  const capabilities = new Capabilities({ 'webkitgtk:browserOptions': { binary: launcher, args } });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(driverUrl)), capabilities);
  try {
    for (let tries = 0; tries < 100 && !existsSync(join(work, `${name}.pid`)); tries++) await sleep(20);
    const start = Number(BigInt(readFileSync(join(work, `${name}.start`), "utf8").trim()) / 1000000n);
    const pid = Number(readFileSync(join(work, `${name}.pid`), 'utf8').trim());
    let dcl = 0;
    for (let tries = 0; tries < 200 && !dcl; tries++) {
      dcl = await driver.executeScript('return performance.timing.domContentLoadedEventStart');
      if (!dcl) await sleep(50);
    }
    let answered = null;
    if (isClipwarden) {
      for (let tries = 0; tries < 200 && !existsSync(markFile); tries++) await sleep(50);
      if (existsSync(markFile)) answered = Number(BigInt(readFileSync(markFile, 'utf8').split('\n')[0]) / 1000000n) - start;
    }
    await sleep(2000);
    const pss = descendants(pid).reduce((sum, p) => sum + pssKiB(p), 0);
    return { dcl: dcl - start, answered, pss };
  } finally {
    await driver.quit().catch(() => {});
    await sleep(300);
  }
}

const median = (values) => {
  const sorted = values.filter((v) => v !== null).sort((a, b) => a - b);
  if (!sorted.length) return NaN;
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const port = await freePort();
const env = {
  ...process.env,
  PATH: `${bin}:${process.env.PATH}`,
  CLIPWARDEN_AUTOMATION: '1',
  XDG_DATA_HOME: join(work, 'data'),
  XDG_CACHE_HOME: join(work, 'cache'),
};
const server = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
const driverUrl = `http://127.0.0.1:${port}`;
for (let i = 0; i < 100; i++) {
  try {
    if ((await fetch(`${driverUrl}/status`)).ok) break;
  } catch {}
  await sleep(100);
}

// One start, given up after a minute (a start that hangs counts as missing, not as a figure).
const limited = (work) =>
  Promise.race([work, sleep(60000).then(() => ({ dcl: null, answered: null, pss: null, timedOut: true }))]);

const results = { clipwarden: [], minibrowser: [] };
try {
  for (let i = 0; i < runs; i++) {
    const clw = await limited(startOnce(driverUrl, 'clipwarden', binary, [], true));
    const mini = await limited(startMiniBrowser(env));
    results.clipwarden.push(clw);
    results.minibrowser.push(mini);
    console.error(`start ${i + 1}/${runs}: Clipwarden ${JSON.stringify(clw)}, MiniBrowser ${JSON.stringify(mini)}`);
  }
} finally {
  server.kill();
  page.close();
}

const stripped = join(work, 'clipwarden.stripped');
execFileSync('strip', ['-o', stripped, binary]);
const size = statSync(stripped).size;
const clw = {
  dcl: median(results.clipwarden.map((r) => r.dcl)),
  answered: median(results.clipwarden.map((r) => r.answered)),
  pss: median(results.clipwarden.map((r) => r.pss)),
};
const mini = { dcl: median(results.minibrowser.map((r) => r.dcl)), pss: median(results.minibrowser.map((r) => r.pss)) };
const row = (label, value, goal) => console.log(`${label.padEnd(52)} ${String(value).padStart(12)}   ${goal}`);
console.log(`Start-up, median of ${runs} starts under Xvfb (through WebKitWebDriver)`);
row('Clipwarden: process start to DOMContentLoaded (ms)', clw.dcl, '');
row('Clipwarden: process start to first command answered (ms)', clw.answered,
  `goal <= ${(mini.dcl * 1.15).toFixed(0)} (1.15 x MiniBrowser DOMContentLoaded): ${clw.answered <= mini.dcl * 1.15 ? 'met' : 'missed'}`);
row('MiniBrowser: process start to DOMContentLoaded (ms)', mini.dcl, '');
row('Clipwarden + WebKit processes, idle PSS (KiB)', clw.pss, `goal <= MiniBrowser: ${clw.pss <= mini.pss ? 'met' : 'missed'}`);
row('MiniBrowser + WebKit processes, idle PSS (KiB)', mini.pss, '');
row('clipwarden executable, stripped, page included (bytes)', size, `goal <= 3 MB: ${size <= 3 * 1024 * 1024 ? 'met' : 'missed'}`);
rmSync(work, { recursive: true, force: true });
