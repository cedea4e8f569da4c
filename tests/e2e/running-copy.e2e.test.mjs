// Two starts of the real program under Xvfb, without a session bus: a later start for the same
// data folder brings the running window to the front and ends, and copies with separate data
// folders run side by side.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, pageLoaded, programFolders, windowsTitled } from './driver.mjs';

const WAIT_MS = 60000;
const started = [];
after(async () => {
  for (const program of started) await program.stop();
});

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
