// Two starts of the real program under Xvfb, without a session bus: a later start for the same
// data folder brings the running window to the front and ends, and copies with separate data
// folders run side by side. A data folder that cannot be written still gets its window; a later
// start whose running copy does not answer, or runs on another display, says so in a dialog on
// its own display.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram, pageLoaded, programFolders, windowsTitled } from './driver.mjs';

const WAIT_MS = 60000;
const started = [];
after(async () => {
  for (const program of started) await program.stop();
});

// Stops `program` now, rather than after the tests.
async function stopNow(program) {
  started.splice(started.indexOf(program), 1);
  await program.stop();
}

// The program started as a user starts it (no WebDriver) with the data folders of `work`; resolves
// with its exit code, or rejects when it has not ended within the bound.
function startAgain(work, env = {}) {
  const child = spawn(process.env.CLIPWARDEN_BINARY, [], {
    env: { ...process.env, ...programFolders(work), ...env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the later start did not end'));
    }, WAIT_MS);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(code ?? signal);
    });
  });
}

// The program started as a user starts it, without waiting for its end: the child, its standard
// error so far, and a promise of its exit code.
function startLater(work, env = {}) {
  const child = spawn(process.env.CLIPWARDEN_BINARY, [], {
    env: { ...process.env, ...programFolders(work), ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const later = { child, stderr: '' };
  child.stderr.on('data', (chunk) => {
    later.stderr += chunk;
    process.stderr.write(chunk);
  });
  later.exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  started.push({ stop: async () => { if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL'); } });
  return later;
}

// The windows on X display `display` that are on screen (each top-level one of GTK is marked with
// its process in _NET_WM_PID): id, name, process and window type of each.
function windowsShown(display = process.env.DISPLAY) {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-children'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const windows = [];
  for (const [, id, name] of tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gm)) {
    let properties;
    try {
      if (!/Map State: IsViewable/.test(execFileSync('xwininfo', ['-display', display, '-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }))) continue;
      properties = execFileSync('xprop', ['-display', display, '-id', id, '_NET_WM_PID', '_NET_WM_WINDOW_TYPE'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      continue;  // gone meanwhile
    }
    windows.push({
      id,
      name,
      pid: Number(/_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(properties)?.[1] ?? 0),
      type: /_NET_WM_WINDOW_TYPE\(ATOM\) = (\S+)/.exec(properties)?.[1] ?? '',
    });
  }
  return windows;
}

function windowsOfProcess(pid, display) {
  return windowsShown(display).filter((w) => w.pid === pid);
}

// Closes X window `id` as the user does with the close button of its frame.
function closeWindow(id, display = process.env.DISPLAY) {
  execFileSync('python3', [fileURLToPath(new URL('./close-x-window.py', import.meta.url)), display, id]);
}

function dialogOf(pid, display) {
  return windowsOfProcess(pid, display).find((w) => w.type === '_NET_WM_WINDOW_TYPE_DIALOG');
}

async function waitFor(what, check, timeout = WAIT_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The top-level X windows, the topmost first, as "id name".
function stacking() {
  return execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' })
    .split('\n')
    .map((line) => /^\s+(0x[0-9a-f]+) "([^"]*)"/.exec(line))
    .filter(Boolean)
    .map(([, id, name]) => `${id} ${name}`);
}

function above(windows, upper, lower) {
  return windows.findIndex((w) => w.endsWith(` ${upper}`)) < windows.findIndex((w) => w.endsWith(` ${lower}`));
}

test('a later start for the same data folder brings the running window to the front and ends: one window, one log', async () => {
  const home = mkdtempSync(join(tmpdir(), 'clw-running-copy-'));
  const program = await startProgram({ home });
  started.push(program);
  await pageLoaded(program.driver);
  await program.driver.executeScript('localStorage.setItem("clw_e2e", "before"); window.__sameDocument = true;');

  // Another window covers the program's.
  const cover = spawn('xmessage', ['-name', 'covering-window', '-geometry', '900x700+0+0', 'cover'], { stdio: 'ignore' });
  try {
    const deadline = Date.now() + WAIT_MS;
    while (!above(stacking(), 'covering-window', 'Clipwarden')) {
      assert.ok(Date.now() < deadline, `the covering window did not appear: ${stacking().join(', ')}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const windowsBefore = windowsTitled('Clipwarden').length;

    assert.equal(await startAgain(program.work, { DESKTOP_STARTUP_ID: 'later-start_TIME0' }), 0);

    assert.ok(above(stacking(), 'Clipwarden', 'covering-window'), `the window came to the front: ${stacking().join(', ')}`);
    assert.equal(windowsTitled('Clipwarden').length, windowsBefore, 'no second window');
    // The same page goes on, under the same automation session, with the same storage.
    assert.equal(await program.driver.executeScript('return window.__sameDocument === true && localStorage.getItem("clw_e2e");'), 'before');
  } finally {
    cover.kill();
  }

  // What the running copy stores after the later start is what the next start finds.
  await program.driver.executeScript('localStorage.setItem("clw_e2e", "after");');
  await program.driver.close();
  const deadline = Date.now() + WAIT_MS;
  while (program.exitCode() === null && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(program.exitCode(), 0);
  await program.stop();
  started.pop();
  const next = await startProgram({ home });
  started.push(next);
  assert.equal(await next.driver.executeScript('return localStorage.getItem("clw_e2e");'), 'after');
  await next.stop();
  started.pop();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

test('copies with separate data folders run side by side', async () => {
  const [first, second] = await Promise.all([startProgram(), startProgram()]);
  started.push(first, second);
  await Promise.all([pageLoaded(first.driver), pageLoaded(second.driver)]);
  await first.driver.executeScript('localStorage.setItem("clw_e2e", "first");');
  await second.driver.executeScript('localStorage.setItem("clw_e2e", "second");');
  assert.equal(await first.driver.executeScript('return localStorage.getItem("clw_e2e");'), 'first');
  assert.notEqual(first.pid(), second.pid());
});

// Whether this test may mount file systems (root, as in CI); the tests of a data folder that
// cannot be written need a small file system of their own.
function canMount() {
  const probe = mkdtempSync(join(tmpdir(), 'clw-mount-probe-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', probe], { stdio: 'ignore' });
    execFileSync('umount', [probe]);
    return true;
  } catch {
    return false;
  } finally {
    rmSync(probe, { recursive: true, force: true });
  }
}
const mountSkip = canMount() ? false : 'mounting a tmpfs is not allowed here (the test needs root)';

// The user's data folder on a small file system of its own, made read-only or full.
const unwritableFolders = [
  ['a read-only data folder whose lock file exists', (data) => {
    mkdirSync(join(data, 'com.clipwarden.app'));
    writeFileSync(join(data, 'com.clipwarden.app', 'instance.lock'), '');
    execFileSync('mount', ['-o', 'remount,ro', data]);
  }],
  ['a read-only data folder without a lock file', (data) => {
    mkdirSync(join(data, 'com.clipwarden.app'));
    execFileSync('mount', ['-o', 'remount,ro', data]);
  }],
  ['a full file system where the data folder must be made', (data) => {
    try {
      execFileSync('dd', ['if=/dev/zero', `of=${join(data, 'filler')}`, 'bs=4k'], { stdio: 'ignore' });
    } catch {}  // ends with "no space left", as meant
    for (let i = 0; ; i++) {
      try {
        writeFileSync(join(data, `inode${i}`), '');
      } catch {
        break;
      }
    }
    assert.throws(() => mkdirSync(join(data, 'com.clipwarden.app')), /ENOSPC/);
  }],
];

// The program's own window (not a dialog) on the display, once it is there; fails at once when the
// program has ended instead.
function programWindow(later) {
  if (later.child.exitCode !== null) throw new Error(`the program ended with ${later.child.exitCode}: ${later.stderr}`);
  return windowsOfProcess(later.child.pid).find((w) => w.name === 'Clipwarden' && w.type !== '_NET_WM_WINDOW_TYPE_DIALOG');
}

for (const [what, prepare] of unwritableFolders) {
  test(`the window opens with ${what}, and a later start still hands over to it`, { skip: mountSkip }, async () => {
    const home = mkdtempSync(join(tmpdir(), 'clw-unwritable-'));
    const data = join(home, 'data');
    mkdirSync(data);
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=512k,nr_inodes=64', 'tmpfs', data]);
    try {
      prepare(data);
      const program = startLater(home);
      await waitFor('the window', () => programWindow(program));
      const windowsBefore = windowsShown().filter((w) => w.name === 'Clipwarden');

      assert.equal(await startAgain(home), 0);
      assert.deepEqual(windowsShown().filter((w) => w.name === 'Clipwarden'), windowsBefore, 'no second window');
      assert.ok(programWindow(program), 'the window is still there');
      program.child.kill('SIGTERM');
      assert.equal(await program.exit, 0);
    } finally {
      execFileSync('umount', ['-l', data]);
      rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  });
}

test('a later start while the running copy is stopped says so in a dialog at once, and hands over once it runs again', async () => {
  const home = mkdtempSync(join(tmpdir(), 'clw-frozen-'));
  const program = await startProgram({ home });
  started.push(program);
  await pageLoaded(program.driver);
  const pid = program.pid();
  process.kill(pid, 'SIGSTOP');
  let later;
  try {
    const startedAt = Date.now();
    later = startLater(home);
    const dialog = await waitFor('the later start\'s dialog', () => dialogOf(later.child.pid));
    const seconds = (Date.now() - startedAt) / 1000;
    console.error(`# the dialog came after ${seconds} s`);
    // Far within the minute that the start waited in silence before; it takes no more than the
    // time to start and open the display, even on a busy machine.
    assert.ok(seconds < 30, `the dialog took ${seconds} s`);
    assert.equal(dialog.name, 'Clipwarden');
    assert.match(later.stderr, /Clipwarden is already running but does not answer/);
    assert.match(later.stderr, new RegExp(`process \\(${pid}\\) is stopped`));
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  // Running again, the copy answers the waiting start: its window comes forward, the dialog goes,
  // and the later start ends.
  assert.equal(await later.exit, 0);
  assert.equal(await program.driver.executeScript('return document.readyState'), 'complete');
  await program.driver.executeScript('localStorage.setItem("clw_e2e", "still works");');
  assert.equal(await program.driver.executeScript('return localStorage.getItem("clw_e2e");'), 'still works');
  await stopNow(program);
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

test('closing the dialog about a stopped copy ends the later start as failed, and the copy runs on', async () => {
  const home = mkdtempSync(join(tmpdir(), 'clw-frozen-'));
  const program = await startProgram({ home });
  started.push(program);
  await pageLoaded(program.driver);
  const pid = program.pid();
  process.kill(pid, 'SIGSTOP');
  try {
    const later = startLater(home);
    const dialog = await waitFor('the later start\'s dialog', () => dialogOf(later.child.pid));
    closeWindow(dialog.id);
    assert.equal(await later.exit, 101);
    assert.match(later.stderr, /does not answer/);
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  assert.equal(await program.driver.executeScript('return document.readyState'), 'complete');
  await stopNow(program);
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

// A second X display of the test's own; the server picks a free number and tells it.
async function startSecondDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  started.push({ stop: async () => server.kill() });
  let told = '';
  server.stdio[3].on('data', (chunk) => { told += chunk; });
  const number = await waitFor('the second display', () => /^\d+\n/.exec(told)?.[0].trim());
  return { display: `:${number}`, server };
}

test('a later start on another display shows there that the program runs elsewhere, and leaves the running window alone', async () => {
  const home = mkdtempSync(join(tmpdir(), 'clw-other-display-'));
  const program = await startProgram({ home });
  started.push(program);
  await pageLoaded(program.driver);
  await program.driver.executeScript('window.__sameDocument = true;');
  const { display, server } = await startSecondDisplay();

  const later = startLater(home, { DISPLAY: display, WAYLAND_DISPLAY: '' });
  const dialog = await waitFor('the dialog on the second display', () => dialogOf(later.child.pid, display));
  assert.equal(dialog.name, 'Clipwarden');
  assert.match(later.stderr, new RegExp(`Clipwarden is already running on another display.*${process.env.DISPLAY}`));
  assert.deepEqual(windowsOfProcess(later.child.pid), [], 'nothing of the later start on the first display');
  closeWindow(dialog.id, display);
  assert.equal(await later.exit, 101, 'a start that opened no window failed');
  server.kill();
  assert.equal(await program.driver.executeScript('return window.__sameDocument === true'), true);
  await stopNow(program);
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});
