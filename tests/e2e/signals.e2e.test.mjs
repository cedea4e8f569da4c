// The program ended by signals, in its real window under Xvfb on a private session bus: a page
// caught in an endless script does not hold up its end, the window goes before any wait of the
// end, a second signal ends the program at once, and a signal ignored at its start stays ignored.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { constants, tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { childProcesses, pageLoaded, running, startProgram, until, windowsTitled } from './driver.mjs';

// The end after a signal, with the page stuck in a script or a request left unanswered: nothing
// but the network process's commit of the storage is waited for.
const PROGRAM_END_MS = 3000;
// The window's way off the screen after a signal, measured through the X server; on a busy
// machine the bound grows with the time a call to the window takes there at that moment.
const WINDOW_GONE_MS = 200;
// A second signal ends the program without any of its end.
const SECOND_SIGNAL_END_MS = 2000;

const work = mkdtempSync(join(tmpdir(), 'clw-e2e-signals-'));

after(() => rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }));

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
    assert.ok(took !== null && took <= PROGRAM_END_MS, `the program ended ${took === null ? 'not within 20 s' : `after ${Math.round(took)} ms`}`);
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

// Sends `signal` to the program and watches its window through the X server: it must be gone
// within 0.2 s, or within four round trips to the page when the machine is so busy that those
// take longer. A look at the window takes a while itself, so only a look begun after the bound
// that still finds the window on the screen fails.
async function signalAndWatchWindow(t, program, signal) {
  const pid = program.pid();
  const id = windowId();
  const bound = Math.max(WINDOW_GONE_MS, 4 * (await roundTripMs(program.driver)));
  const signalled = performance.now();
  process.kill(pid, signal);
  let lastSeen = 0;  // when the last look that still found the window began
  while (lastSeen < 20000) {
    const look = performance.now() - signalled;
    if (!viewable(id)) break;
    lastSeen = look;
  }
  const gone = performance.now() - signalled;
  t.diagnostic(`window last seen ${Math.round(lastSeen)} ms and found gone ${Math.round(gone)} ms after the signal (bound ${Math.round(bound)} ms)`);
  assert.ok(lastSeen <= bound, `the window was on the screen ${Math.round(lastSeen)} ms after the signal (bound ${Math.round(bound)} ms)`);
  return pid;
}

// The default application for folders records the folders it is handed.
function recordOpenedFolders(home) {
  const record = join(home, 'opened-folders');
  const recorder = join(home, 'record-folder');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(join(home, 'data', 'applications'), { recursive: true });
  writeFileSync(join(home, 'data', 'applications', 'clw-test-folders.desktop'),
    `[Desktop Entry]\nType=Application\nName=folders\nExec=${recorder} %f\nMimeType=inode/directory;\n`);
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(join(home, 'config', 'mimeapps.list'), '[Default Applications]\ninode/directory=clw-test-folders.desktop\n');
  return () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
}

test('SIGTERM while a "show in folder" waits on a file manager that does not answer: the window goes first, the program ends within 3 s and opens no folder', async (t) => {
  const home = join(work, 'show-in-folder');
  mkdirSync(home, { recursive: true });
  const openedFolders = recordOpenedFolders(home);
  const fileManager = await startSilentFileManager();
  const program = await startIn('show-in-folder');
  try {
    const file = join(home, 'clip.mp4');
    writeFileSync(file, 'clip');
    await program.driver.executeScript('window.__CLIPWARDEN_INTERNALS__.invoke("locate_file_path", { path: arguments[0] });', file);
    await until('the file manager to be asked', () => fileManager.asked());

    const signalled = performance.now();
    const pid = await signalAndWatchWindow(t, program, 'SIGTERM');
    const took = await endedWithin(pid, 30000);
    assert.ok(took !== null, 'the program ended');
    const ended = performance.now() - signalled;
    t.diagnostic(`ended ${Math.round(ended)} ms after the signal`);
    assert.ok(ended <= PROGRAM_END_MS, `the program ended ${Math.round(ended)} ms after the signal`);
    await until('the exit code', () => program.exitCode() !== null);
    assert.equal(program.exitCode(), 0);
    assert.deepEqual(openedFolders(), [], 'folders opened in place of the unanswered request');
  } finally {
    await program.stop();
    await fileManager.stop();
  }
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`a second ${signal} while the end waits on the web engine's commit to a slow disk ends the program at once; the window has gone first`, async (t) => {
    // Every sync takes 15 s more: the network process's last commit holds the end that long.
    const slowDisk = { LD_PRELOAD: process.env.CLW_SLOW_SYNC, CLW_SYNC_DELAY_MS: '15000' };
    const program = await startIn(`second-${signal}`, { programEnv: slowDisk });
    try {
      await program.driver.executeScript('localStorage.setItem("clw_e2e", "stored last");');
      const pid = await signalAndWatchWindow(t, program, signal);
      assert.ok(running(pid), 'the program still waits in its end');

      process.kill(pid, signal);
      const took = await endedWithin(pid, 30000);
      t.diagnostic(`ended ${Math.round(took)} ms after the second signal`);
      assert.ok(took !== null && took <= SECOND_SIGNAL_END_MS,
        `the program ended ${took === null ? 'not within 30 s' : `${Math.round(took)} ms`} after the second signal`);
      await until('the exit code', () => program.exitCode() !== null);
      assert.equal(program.exitCode(), 128 + constants.signals[signal], 'the program ended by the signal');
    } finally {
      await program.stop();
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
