// The real program in its real window under Xvfb, driven through WebKitWebDriver, with a yt-dlp
// whose inspections hang (it answers its version at once). The window keeps answering while
// inspections hang: a built-in call, LOCATE and the tool status come back at once. Quitting
// never waits for the hung yt-dlp: after SIGTERM, SIGINT or closing the window the program and
// every yt-dlp it started are gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pageLoaded, startProgram, until } from './driver.mjs';

// What the program must manage; the test's own bound below leaves room for a busy machine.
const PROGRAM_TARGET_MS = 2000;
// A hung inspection lasts 90 s; a program or a yt-dlp still there after this waited for it.
const GONE_WITHIN_MS = 15000;

let work;

before(() => {
  work = mkdtempSync(join(tmpdir(), 'clw-e2e-hung-'));
});

after(() => {
  // The web engine's helper processes end shortly after the program and may still write caches.
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
});

// A yt-dlp whose version answers at once and whose inspections hang for 90 s with a child of
// their own. Each inspection writes "its id, its child's id, its parent's id" into `runs`.
function writeHungYtdlp(dir, runs) {
  mkdirSync(dir, { recursive: true });
  mkdirSync(runs, { recursive: true });
  const path = join(dir, 'yt-dlp');
  writeFileSync(path, `#!/bin/sh
case "$1" in
  --version) echo 2024.01.01; exit 0 ;;
esac
sleep 90 &
echo "$$ $! $PPID" > "${runs}/$$.tmp" && mv "${runs}/$$.tmp" "${runs}/$$"
wait
`);
  chmodSync(path, 0o755);
}

// The inspections under way: [{ ids: [yt-dlp, its child], parent }].
function inspections(runs) {
  return readdirSync(runs).filter((name) => /^\d+$/.test(name)).map((name) => {
    const [tool, child, parent] = readFileSync(join(runs, name), 'utf8').trim().split(' ').map(Number);
    return { ids: [tool, child], parent };
  });
}

// Running, and not a zombie that only waits for its reaper.
function runs(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// A program of its own with the hung yt-dlp first on its search path and a Downloads folder
// that does not exist (so LOCATE of a missing file answers without a file manager).
async function startWithHungYtdlp(name) {
  const home = join(work, name);
  const runsDir = join(home, 'runs');
  writeHungYtdlp(join(home, 'bin'), runsDir);
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${join(home, 'no-downloads')}"\n`);
  const program = await startProgram({ home, programEnv: { PATH: `${join(home, 'bin')}:${process.env.PATH}` } });
  await pageLoaded(program.driver);
  return { program, runsDir };
}

// Starts an inspection from the page without waiting for its answer.
function inspectInBackground(driver, url) {
  return driver.executeScript(`window.__CLIPWARDEN_INTERNALS__.invoke('fetch_video_info', { url: arguments[0] })
      .then((value) => { (window.__answers ??= []).push({ ok: true, value }); },
            (value) => { (window.__answers ??= []).push({ ok: false, value }); });`, url);
}

test('a built-in call, LOCATE and the tool status answer at once while four inspections hang', async (t) => {
  const { program, runsDir } = await startWithHungYtdlp('four-hung');
  try {
    const { driver } = program;
    for (let i = 1; i <= 4; i++) await inspectInBackground(driver, `https://www.youtube.com/watch?v=hung000000${i}`);
    await until('an inspection to hang', () => inspections(runsDir).length > 0, 30000);

    const timed = await driver.executeAsyncScript(`const done = arguments[0];
      const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
      const time = async (command, args) => {
        const started = performance.now();
        const answer = await invoke(command, args).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));
        return { command, ms: performance.now() - started, ...answer };
      };
      (async () => done([
        await time('plugin:app|version'),
        await time('locate_file_path', { path: '/no/such/folder/clip.mp4' }),
        await time('get_app_info'),
      ]))().catch((error) => done(String(error)));`);
    assert.ok(Array.isArray(timed), String(timed));
    for (const call of timed) t.diagnostic(`${call.command}: ${Math.round(call.ms)} ms`);
    const [version, located, status] = timed;
    assert.equal(version.ok, true);
    assert.deepEqual([located.ok, located.value], [false, 'Vault folder not found on disk.']);
    assert.equal(status.ok, true);
    assert.equal(status.value.ytdlp_version, '2024.01.01');
    // Held behind the hung inspections, these would wait 90 s; a busy machine may add a little.
    for (const call of timed) assert.ok(call.ms < 5000, `${call.command} took ${Math.round(call.ms)} ms`);

    // The three older inspections were stopped with their yt-dlp and answered; the newest hangs on.
    await until('the replaced inspections to answer', async () =>
      (await driver.executeScript('return window.__answers?.length ?? 0')) === 3, 10000);
    const answers = await driver.executeScript('return window.__answers');
    assert.deepEqual(answers, Array(3).fill({ ok: false, value: 'Inspection stopped: a newer inspection replaced it.' }));
    await until('only the newest inspection\'s yt-dlp to run', () =>
      inspections(runsDir).filter((run) => run.ids.some(runs)).length === 1, 10000);
  } finally {
    await program.stop();
  }
});

const endings = [
  { name: 'SIGTERM', end: (_program, pid) => process.kill(pid, 'SIGTERM') },
  { name: 'SIGINT', end: (_program, pid) => process.kill(pid, 'SIGINT') },
  { name: 'closing the window', end: (program) => program.driver.close() },
];

for (const ending of endings) {
  test(`${ending.name} during a hung inspection ends the program and its yt-dlp at once`, async (t) => {
    const { program, runsDir } = await startWithHungYtdlp(`end-${ending.name.replaceAll(' ', '-')}`);
    try {
      await inspectInBackground(program.driver, 'https://www.youtube.com/watch?v=hung0000009');
      const [run] = await until('the inspection to hang', () => inspections(runsDir).length === 1 && inspections(runsDir), 30000);
      const everything = [run.parent, ...run.ids];
      assert.ok(everything.every(runs), 'the program and its yt-dlp run');

      const started = Date.now();
      await ending.end(program, run.parent);
      while (everything.some(runs) && Date.now() - started < GONE_WITHIN_MS) await sleep(20);
      const tookMs = Date.now() - started;
      t.diagnostic(`gone after ${tookMs} ms (the program's target: ${PROGRAM_TARGET_MS} ms)`);
      assert.deepEqual(everything.filter(runs), [], `still running after ${tookMs} ms`);
      await until('the exit code', () => program.exitCode() !== null, 10000);
      assert.equal(program.exitCode(), 0);
    } finally {
      await program.stop();
    }
  });
}
