// The command channel at the two moments a page's calls can be cut off: the program's exit and a
// new page. Quitting with calls in flight (large ones among them, and calls waiting on a slow
// yt-dlp) releases every page reply on the window's thread: the program reports any release
// elsewhere on standard error, and the test fails on it. A reload, or a web process that ends, in
// the middle of a long call leaves the new page's first call (get_app_info, which fills the
// yt-dlp badge) answered as on a fresh start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { callBridge, childProcesses, markPage, newPageShown, pageLoaded, readText, startProgram, until, webProcessPid } from './driver.mjs';

const RELEASED_OFF_THREAD = /released off the UI thread/;

let work;
let slowTools;

before(() => {
  work = mkdtempSync(join(tmpdir(), 'clw-e2e-channel-lifetime-'));
  slowTools = join(work, 'slow-tools');
  writeSlowYtdlp(slowTools);
});

after(() => {
  // The web engine's helper processes end shortly after the program and may still write caches.
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
});

// A yt-dlp in `folder`/bin that takes its time over everything, so that calls are still waiting
// on it on the tool lanes when the program quits.
function writeSlowYtdlp(folder) {
  mkdirSync(join(folder, 'bin'), { recursive: true });
  const path = join(folder, 'bin', 'yt-dlp');
  writeFileSync(path, `#!/bin/sh
sleep 2
case "$1" in
  --version) echo 2023.03.04 ;;
  *) echo '{}' ;;
esac
`);
  chmodSync(path, 0o755);
}

// Sends, without waiting for their answers, calls of every route at once: large ones (sent in
// pieces) and many of a few hundred kilobytes, all read away from the window's thread, small ones
// answered on it, tool calls on each lane, listener changes and a download cancel.
function sendCallsOfEveryKind(driver) {
  return driver.executeScript(`const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
    const ignore = () => {};
    const large = new Array(2e6).fill(1);
    for (let i = 0; i < 8; i++) {
      invoke(i % 2 ? 'check_files_exist' : 'plugin:app|version', { paths: ['/'], numbers: large }).catch(ignore);
    }
    const medium = new Array(1e5).fill(1);
    for (let i = 0; i < 150; i++) {
      invoke(i % 2 ? 'check_files_exist' : 'plugin:app|version', { paths: ['/'], numbers: medium }).catch(ignore);
    }
    const wide = { event: 'wide', target: { kind: 'Any' }, handler: 1 };
    for (let i = 0; i < 100000; i++) wide['m' + i] = i;
    invoke('plugin:event|listen', wide).catch(ignore);
    for (let i = 0; i < 300; i++) {
      invoke('check_files_exist', { paths: ['/', '/no/such/file'] }).catch(ignore);
      invoke('plugin:event|emit', { event: 'wide', payload: i }).catch(ignore);
    }
    for (let i = 0; i < 6; i++) {
      invoke('get_app_info').catch(ignore);
      invoke('update_ytdlp').catch(ignore);
      invoke('fetch_video_info', { url: 'https://www.youtube.com/watch?v=Xk3vPixel0' + i }).catch(ignore);
      invoke('locate_file_path', { path: '/no/such/file' }).catch(ignore);
      invoke('cancel_download').catch(ignore);
    }`);
}

// The moments after the calls left at which the program is told to quit, and how.
const EXITS = [0, 600, 1500, 3000, 5000].flatMap((ms) => [
  { ms, how: 'SIGTERM', quit: (own) => process.kill(own.pid(), 'SIGTERM') },
  { ms, how: 'closing the window', quit: (own) => own.driver.close() },
]);

test('quitting with calls of every kind in flight releases every page reply on the window\'s thread', async (t) => {
  for (const [index, exit] of EXITS.entries()) {
    const home = join(work, `exit-${index}`);
    mkdirSync(home);
    const stderrFile = join(home, 'stderr');
    const own = await startProgram({ home, stderrFile, cwd: slowTools });
    try {
      await pageLoaded(own.driver);
      await sendCallsOfEveryKind(own.driver);
      await sleep(exit.ms);
      await exit.quit(own);
      await until('the program to end', () => own.exitCode() !== null, 60000);
    } finally {
      await own.stop();
    }
    const errors = existsSync(stderrFile) ? readFileSync(stderrFile, 'utf8') : '';
    t.diagnostic(`${exit.how} after ${exit.ms} ms: exit code ${own.exitCode()}`);
    assert.doesNotMatch(errors, RELEASED_OFF_THREAD, `${exit.how} after ${exit.ms} ms:\n${errors}`);
    assert.equal(own.exitCode(), 0, `${exit.how} after ${exit.ms} ms:\n${errors}`);
  }
});

// Starts a call of about 14 MB (sent in pieces) and, `ms` later, ends the page in the way asked.
function longCallThenEndPage(driver, ms, end) {
  return driver.executeScript(`const [ms, end] = arguments;
    const numbers = new Array(7e6).fill(1);
    window.__CLIPWARDEN_INTERNALS__.invoke('check_files_exist', { paths: ['/'], numbers }).catch(() => {});
    if (end === 'reload') setTimeout(() => location.reload(), ms);`, ms, end);
}

// Waits for the new page, then for its first call's answer: the yt-dlp badge shows the version.
async function newPageAnswers(driver, what) {
  await until(`the new page after ${what}`, () => newPageShown(driver));
  await until(`the yt-dlp badge after ${what}`, async () => /^yt-dlp: \d{4}\.\d{2}\.\d{2}/.test(await readText(driver, '#text-ytdlp')),
    30000).catch(async (error) => {
    error.message += ` (it reads "${await readText(driver, '#text-ytdlp')}")`;
    throw error;
  });
  const version = await callBridge(driver, 'plugin:app|version');
  assert.equal(version.ok, true, `${what}: ${version.value}`);
}

test('a reload at any moment of a long call leaves the new page\'s first call answered', async (t) => {
  const home = join(work, 'reloads');
  mkdirSync(home);
  const own = await startProgram({ home });
  try {
    const { driver } = own;
    await pageLoaded(driver);
    for (const ms of [0, 20, 80, 250, 600, 1500, 4000]) {
      await markPage(driver);
      await longCallThenEndPage(driver, ms, 'reload');
      await newPageAnswers(driver, `a reload ${ms} ms into a long call`);
      t.diagnostic(`reload after ${ms} ms: answered`);
    }
    assert.equal(own.exitCode(), null, 'the program is still running');
  } finally {
    await own.stop();
  }
});

// Whether the program runs yt-dlp for its version (get_app_info).
function versionQueryRuns(programPid) {
  return childProcesses(programPid).some((child) => child.command.includes('yt-dlp --version'));
}

// WebDriver's session ends with the page's web process, so the reloaded page is watched from
// outside: its first call, get_app_info, runs "yt-dlp --version" (for two seconds here), which a
// refused call never does.
test('a web process that ends in the middle of a long call leaves the reloaded page\'s first call answered', async () => {
  const home = join(work, 'crash');
  mkdirSync(home);
  const stderrFile = join(home, 'stderr');
  const own = await startProgram({ home, stderrFile, cwd: slowTools });
  try {
    const { driver } = own;
    await pageLoaded(driver);
    await until('the first page\'s yt-dlp badge', async () => /^yt-dlp: \d/.test(await readText(driver, '#text-ytdlp')));
    await until('the first page\'s version query to end', () => !versionQueryRuns(own.pid()));
    const webProcess = webProcessPid(own.pid());
    assert.notEqual(webProcess, null, 'the page\'s web process');
    await longCallThenEndPage(driver, 0, 'crash');
    await sleep(150);
    process.kill(webProcess, 'SIGKILL');
    await until('the reloaded page\'s get_app_info to run yt-dlp', () => versionQueryRuns(own.pid())).catch((error) => {
      error.message += `; the program's children: ${JSON.stringify(childProcesses(own.pid()))}; its errors: ${readFileSync(stderrFile, 'utf8')}`;
      throw error;
    });
    assert.notEqual(webProcessPid(own.pid()), webProcess, 'the page runs in a new web process');
    assert.equal(own.exitCode(), null, 'the program is still running');
  } finally {
    await own.stop();
  }
  assert.match(readFileSync(stderrFile, 'utf8'), /the page's web process crashed; loading the page again/);
});
