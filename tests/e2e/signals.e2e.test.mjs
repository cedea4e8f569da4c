// The program ended by signals, in its real window under Xvfb on a private session bus: a page
// caught in an endless script does not hold up its end, the window goes before any wait of the
// end, a second signal ends the program at once, and a signal ignored at its start stays ignored.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { childProcesses, pageLoaded, startProgram, until, windowsTitled } from './driver.mjs';

// The end with the page stuck: the network process commits the storage and ends at once.
const STUCK_PAGE_END_MS = 3000;
// The window's way off the screen after a signal, measured through the X server; on a busy
// machine the bound grows with the time a call to the window takes there at that moment.
const WINDOW_GONE_MS = 200;
// A second signal ends the program without any of its end.
const SECOND_SIGNAL_END_MS = 2000;

const work = mkdtempSync(join(tmpdir(), 'clw-e2e-signals-'));
const SIGNAL_NUMBERS = { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 };

after(() => rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }));

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// Milliseconds until `pid` has ended, polled from now; null when it still runs after `limitMs`.
async function endedWithin(pid, limitMs) {
  const start = performance.now();
  while (running(pid)) {
    if (performance.now() - start > limitMs) return null;
    await sleep(10);
  }
  return performance.now() - start;
}

// The processor time, in clock ticks, that the processes of `pids` have spent in user mode.
function userTicks(pids) {
  return pids.reduce((sum, pid) => {
    try {
      return sum + Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[11]);
    } catch {
      return sum;  // ended meanwhile
    }
  }, 0);
}

// The X id of the program's window on the screen (GTK's other window, its client leader, is
// never shown).
function windowId() {
  const shown = windowsTitled('Clipwarden').map((line) => line.trim().split(/\s+/)[0]).filter(viewable);
  assert.equal(shown.length, 1, `one window titled Clipwarden on the screen: ${shown.join(', ')}`);
  return shown[0];
}

// Whether the X server shows window `id`: false once it is unmapped or destroyed.
function viewable(id) {
  try {
    return execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).includes('IsViewable');
  } catch {
    return false;  // BadWindow: destroyed
  }
}

// The slowest of a few round trips to the page in the window, as a measure of the machine's load.
async function roundTripMs(driver) {
  let slowest = 0;
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    await driver.executeScript('return 1');
    slowest = Math.max(slowest, performance.now() - start);
  }
  return slowest;
}

async function startIn(name, options = {}) {
  const home = join(work, name);
  mkdirSync(home, { recursive: true });
  const program = await startProgram({ home, ...options });
  await pageLoaded(program.driver);
  return program;
}

test('SIGTERM with the page stuck in an endless script: the program ends within 3 s and keeps what the page stored', async (t) => {
  let program = await startIn('stuck-page');
  try {
    await program.driver.executeScript('localStorage.setItem("clw_quest_log", "[\\"stored before the loop\\"]");');
    const pid = program.pid();
    const pages = childProcesses(pid).filter((child) => child.name.startsWith('WebKitWebProces')).map((child) => child.pid);
    assert.ok(pages.length > 0, 'the page has a web process');
    const before = userTicks(pages);
    // Not awaited: the page may be caught before the driver has its answer.
    program.driver.executeScript('setTimeout(() => { for (;;) {} }, 100);').catch(() => {});
    await until('the page to spin in its script', () => userTicks(pages) - before >= 50);  // half a second

    process.kill(pid, 'SIGTERM');
    const took = await endedWithin(pid, 20000);
    t.diagnostic(`ended ${Math.round(took)} ms after SIGTERM`);
    assert.ok(took !== null && took <= STUCK_PAGE_END_MS, `the program ended ${took === null ? 'not within 20 s' : `after ${Math.round(took)} ms`}`);
    assert.deepEqual(pages.filter(running), [], 'the stuck page\'s process ended with the program');
    await until('the exit code', () => program.exitCode() !== null);
    assert.equal(program.exitCode(), 0);
    await program.stop();

    program = await startIn('stuck-page');
    assert.equal(await program.driver.executeScript('return localStorage.getItem("clw_quest_log");'), '["stored before the loop"]');
  } finally {
    await program.stop();
  }
});

// The stand-in file manager on the session bus, which records each "show in folder" request and
// never answers it.
async function startSilentFileManager() {
  const calls = join(work, `show-items-${Date.now()}`);
  const service = spawn(process.env.CLW_FAKE_FILE_MANAGER, [calls, '--never-answer'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    service.stdout.on('data', (chunk) => String(chunk).includes('ready') && resolve());
    service.once('exit', () => reject(new Error('the stand-in file manager ended')));
  });
  return {
    asked: () => existsSync(calls) && readFileSync(calls, 'utf8').length > 0,
    stop: () => new Promise((resolve) => { service.once('exit', resolve); service.kill('SIGKILL'); }),
  };
}

// Each case leaves the program's end waiting on something and answers what to undo afterwards.
const waitingEnds = [
  {
    name: 'SIGTERM twice while a "show in folder" waits on a file manager that does not answer',
    signal: 'SIGTERM',
    options: {},
    async prepare(program) {
      const fileManager = await startSilentFileManager();
      const file = join(program.work, 'clip.mp4');
      writeFileSync(file, 'clip');
      await program.driver.executeScript('window.__CLIPWARDEN_INTERNALS__.invoke("locate_file_path", { path: arguments[0] });', file);
      await until('the file manager to be asked', () => fileManager.asked());
      return () => fileManager.stop();
    },
  },
  {
    name: 'SIGINT twice while the web engine commits the page\'s storage to a slow disk',
    signal: 'SIGINT',
    // Every sync takes 15 s more: the network process's last commit holds the end that long.
    options: { programEnv: { LD_PRELOAD: process.env.CLW_SLOW_SYNC, CLW_SYNC_DELAY_MS: '15000' } },
    async prepare(program) {
      await program.driver.executeScript('localStorage.setItem("clw_e2e", "stored last");');
      return () => {};
    },
  },
];

for (const { name, signal, options, prepare } of waitingEnds) {
  test(`${name}: the window goes first, and the second signal ends the program at once`, async (t) => {
    const program = await startIn(`waiting-${signal}`, options);
    let undo = () => {};
    try {
      undo = await prepare(program);
      const pid = program.pid();
      const id = windowId();
      const bound = Math.max(WINDOW_GONE_MS, 4 * (await roundTripMs(program.driver)));

      const signalled = performance.now();
      process.kill(pid, signal);
      while (viewable(id) && performance.now() - signalled < 20000) {}
      const gone = performance.now() - signalled;
      t.diagnostic(`window gone ${Math.round(gone)} ms after the signal (bound ${Math.round(bound)} ms)`);
      assert.ok(gone <= bound, `the window went ${Math.round(gone)} ms after the signal (bound ${Math.round(bound)} ms)`);
      assert.ok(running(pid), 'the program still waits in its end');

      process.kill(pid, signal);
      const took = await endedWithin(pid, 30000);
      t.diagnostic(`ended ${Math.round(took)} ms after the second signal`);
      assert.ok(took !== null && took <= SECOND_SIGNAL_END_MS,
        `the program ended ${took === null ? 'not within 30 s' : `${Math.round(took)} ms`} after the second signal`);
      await until('the exit code', () => program.exitCode() !== null);
      assert.equal(program.exitCode(), 128 + SIGNAL_NUMBERS[signal], 'the program ended by the signal');
    } finally {
      await program.stop();
      await undo();
    }
  });
}

// Starts the program with SIGINT ignored, as a non-interactive shell starts a command with `&`.
function interruptIgnoringLauncher() {
  const launcher = join(work, 'ignore-interrupt');
  writeFileSync(launcher, `#!/bin/sh\ntrap '' INT\nexec "$@"\n`);
  chmodSync(launcher, 0o755);
  return launcher;
}

for (const [signal, launcher] of [['SIGHUP', () => 'nohup'], ['SIGINT', interruptIgnoringLauncher]]) {
  test(`${signal} ignored at the program's start stays ignored; SIGTERM still ends it in order`, async () => {
    const program = await startIn(`ignored-${signal}`, { launcher: launcher() });
    try {
      const pid = program.pid();
      process.kill(pid, signal);
      await sleep(1000);  // a signal taken would have closed the window by now
      assert.ok(running(pid), 'the program runs');
      assert.equal(await program.driver.executeScript('return document.readyState'), 'complete');
      windowId();  // the window is on the screen

      process.kill(pid, 'SIGTERM');
      await until('the exit code', () => program.exitCode() !== null);
      assert.equal(program.exitCode(), 0);
    } finally {
      await program.stop();
    }
  });
}
