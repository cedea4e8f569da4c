// The download road in the real window under Xvfb, driven through WebKitWebDriver, with the real
// yt-dlp and ffmpeg: a wrapper first on the program's search path maps YouTube links onto DASH
// clips (separate video and audio) served on the loopback interface at a limited rate. INSPECT,
// 720p, DOWNLOAD: the progress panel moves, the victory toast shows, the merged file lands in the
// vault and in the quest log with PLAY and LOCATE; ABORT hides the panel, nothing follows and the
// vault is as it was. Downloads own what they write: a hung yt-dlp is aborted, a failure with
// megabytes of error output is shown in a toast that stays inside the window, a vault named with
// "%" gets the file under that very name, a yt-dlp that ends well without a file is a failure that
// the quest log never records, a page that goes mid-download (a reload, a lost web process) takes
// the download with it, and closing the window (or SIGTERM, SIGINT, SIGHUP) in mid-download or
// mid-conversion leaves no process and no partial file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { isHidden, markPage, newPageShown, pageLoaded, readText as text, startProgram, until, webProcessPid } from './driver.mjs';

const SLOW_BYTES_PER_SECOND = 48 * 1024;

let work;
let media;
let server;
let origin;
let program;
let vault;
let wrapperDir;

// Every file of `media` at `/name`, and at `/slow/name` sent in small pieces at a limited rate.
function startMediaServer() {
  return new Promise((ready) => {
    server = createServer(async (request, response) => {
      let path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
      const slow = path.startsWith('/slow/');
      if (slow) path = path.slice('/slow'.length);
      const file = join(media, path.slice(1));
      if (path.includes('..') || !existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      const body = readFileSync(file);
      response.writeHead(200, { 'content-length': body.length });
      if (!slow) {
        response.end(body);
        return;
      }
      const piece = 4096;
      for (let offset = 0; offset < body.length && !response.destroyed; offset += piece) {
        response.write(body.subarray(offset, offset + piece));
        await sleep((piece / SLOW_BYTES_PER_SECOND) * 1000);
      }
      response.end();
    });
    server.listen(0, '127.0.0.1', () => {
      origin = `http://127.0.0.1:${server.address().port}`;
      ready();
    });
  });
}

// Processes whose command line or working folder mentions the vault (yt-dlp and the ffmpeg it
// starts run in the download's working folder there).
function processesInVault(folder = vault) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
      const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop().split(' ')[0];
      let workingFolder = '';
      try {
        workingFolder = readlinkSync(`/proc/${pid}/cwd`);
      } catch {}
      const mentions = command.includes(folder) || workingFolder.includes(folder);
      if (mentions && state !== 'Z') found.push(`${pid}: ${command}`);
    } catch {}
  }
  return found;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'clw-e2e-download-'));
  media = join(work, 'media');
  mkdirSync(media);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-nostdin', '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100', '-t', '4', '-map', '0:v', '-map', '1:a',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-seg_duration', '1', '-f', 'dash',
    '-adaptation_sets', 'id=0,streams=v id=1,streams=a', join(media, 'Pixel Quest.mpd')]);
  copyFileSync(join(media, 'Pixel Quest.mpd'), join(media, 'Aborted Quest.mpd'));
  // Ten minutes of sound: its conversion to MP3 keeps ffmpeg busy for a few seconds.
  execFileSync('ffmpeg', ['-loglevel', 'error', '-nostdin', '-f', 'lavfi', '-i', 'sine=frequency=330:sample_rate=44100',
    '-t', '600', join(media, 'Long Tune.wav')]);
  await startMediaServer();

  // The wrapper sends each YouTube link to a clip: "abort" links to the second one, "convert" to
  // the long sound. For a download (not an inspection), a "hang" link makes it report progress,
  // close its output and run on without end, a "noisy" link fails with 10 MB of error output, and
  // an "empty" link reports the whole download and ends well without writing a file.
  wrapperDir = join(work, 'wrapper-bin');
  mkdirSync(wrapperDir);
  writeFileSync(join(wrapperDir, 'yt-dlp'), `#!/bin/sh
mode=run
for arg do
  case "$arg" in
    *youtube.com/*hang*) mode=hang ;;
    *youtube.com/*noisy*) mode=noisy ;;
    *youtube.com/*empty*) mode=empty ;;
  esac
done
case " $* " in *" --progress-template "*) ;; *) mode=run ;; esac
for arg do
  shift
  case "$arg" in
    *youtube.com/*abort*) arg='${origin}/slow/Aborted%20Quest.mpd' ;;
    *youtube.com/*convert*) arg='${origin}/Long%20Tune.wav' ;;
    *youtube.com/*) arg='${origin}/slow/Pixel%20Quest.mpd' ;;
  esac
  set -- "$@" "$arg"
done
if [ $mode = hang ]; then
  echo '[PROGRESS]  12.0% |  1.00KiB/s | 00:09 |  1.00MiB | Hung Quest.mp4'
  exec >&- 2>&-
  exec /bin/sh -c 'while :; do sleep 0.2; done' hung-yt-dlp "$@"
fi
if [ $mode = empty ]; then
  echo '[PROGRESS] 100.0% |  1.00MiB/s | 00:00 |  1.00MiB | Empty Quest.mp4'
  exit 0
fi
if [ $mode = noisy ]; then
  yes 'WARNING: [youtube] noisy: a warning that repeats itself again and again and again' | head -c 10485760 >&2
  echo 'ERROR: [youtube] noisy: Video unavailable' >&2
  exit 1
fi
exec /usr/bin/yt-dlp "$@"
`);
  chmodSync(join(wrapperDir, 'yt-dlp'), 0o755);

  const downloads = join(work, 'Downloads');
  vault = join(downloads, 'Clipwarden');
  mkdirSync(join(work, 'config'), { recursive: true });
  writeFileSync(join(work, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  program = await startProgram({ home: work, programEnv: { PATH: `${wrapperDir}:${process.env.PATH}` } });
  await pageLoaded(program.driver);
});

after(async () => {
  await program?.stop();
  // Connections a dropped program left open would keep the server, and so the test, waiting.
  server?.closeAllConnections();
  await new Promise((done) => (server ? server.close(done) : done()));
  // The web engine's helper processes end shortly after the program and may still write caches.
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
});

async function inspectAndChoose(driver, link, chip) {
  const field = await driver.findElement(By.id('url-input'));
  await field.clear();
  await field.sendKeys(link);
  await driver.executeScript('document.querySelector("#bounty-card").classList.add("hidden")');
  await driver.findElement(By.id('btn-fetch')).click();
  await until('the card to show', async () => !(await isHidden(driver, '#bounty-card')), 60000);
  await driver.findElement(By.css(`#format-chips ${chip}`)).click();
}

function inspectAndChoose720(driver, link) {
  return inspectAndChoose(driver, link, '[data-quality="720"]');
}

// The vault's entries; with `recursive`, also what the downloads' working folders in it hold.
function vaultFiles(folder = vault, recursive = false) {
  return existsSync(folder) ? readdirSync(folder, { recursive }).sort() : [];
}

test('DOWNLOAD at 720p: progress moves, the victory toast shows, the merged file joins the quest log', async () => {
  const { driver } = program;
  await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=Pixel000001');
  assert.equal(await text(driver, '#meta-title'), 'Pixel Quest');
  await driver.findElement(By.id('btn-download')).click();
  assert.equal(await isHidden(driver, '#progress-section'), false);

  const seenPercents = new Set();
  await until('the download to complete', async () => {
    seenPercents.add(await text(driver, '#xp-percentage'));
    return (await text(driver, '#toast-message')) === 'QUEST COMPLETE! ITEM ACQUIRED!';
  }, 60000);
  const between = [...seenPercents].filter((p) => p !== '0%' && p !== '100%' && p !== '98%');
  assert.ok(between.length >= 2, `the bar moved through the download (saw ${[...seenPercents].join(', ')})`);
  assert.equal(await text(driver, '#quest-status-text'), 'VICTORY! ITEM SECURED IN VAULT!');
  assert.equal(await text(driver, '#xp-percentage'), '100%');

  const file = join(vault, 'Pixel Quest.mp4');
  assert.ok(existsSync(file), 'the merged file is in the vault');
  const streams = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', file],
    { encoding: 'utf8' });
  assert.equal(streams, 'video\naudio\n');
  assert.deepEqual(readdirSync(vault), ['Pixel Quest.mp4']);

  await until('the quest log to list the file', async () => (await text(driver, '#quest-log-list .log-item-title')) === 'Pixel Quest', 10000);
  assert.equal(await text(driver, '#quest-log-list .btn-play-item'), '▶ PLAY');
  assert.equal(await text(driver, '#quest-log-list .btn-locate-item'), '📁 LOCATE');
  const stored = await driver.executeScript('return JSON.parse(localStorage.getItem("clw_quest_log"))[0]');
  assert.equal(stored.filePath, file);
  // The panel hides itself three seconds after the victory.
  await until('the panel to hide', () => isHidden(driver, '#progress-section'), 10000);
});

test('ABORT hides the panel, stops yt-dlp and ffmpeg, and nothing more arrives', async () => {
  const { driver } = program;
  await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=abort000001');
  const logBefore = await text(driver, '#log-count');
  const vaultBefore = vaultFiles();
  await driver.findElement(By.id('btn-download')).click();
  await until('the download to report progress', async () => /^DOWNLOADING: /.test(await text(driver, '#quest-status-text')), 60000);
  assert.ok(processesInVault().length > 0, 'yt-dlp runs while the download does');

  await driver.findElement(By.id('btn-cancel')).click();
  await until('ABORT to hide the panel', () => isHidden(driver, '#progress-section'), 10000);
  await until('the abort toast', async () => (await text(driver, '#toast-message')) === 'QUEST ABORTED', 5000);
  assert.deepEqual(processesInVault(), [], 'no yt-dlp or ffmpeg is left');
  assert.deepEqual(vaultFiles(), vaultBefore, 'the vault is as it was: no part, fragment or stream is left');

  // Long enough for the clip to have finished had it not been stopped.
  await sleep(4000);
  assert.equal(await isHidden(driver, '#progress-section'), true);
  assert.match(await text(driver, '#quest-status-text'), /^DOWNLOADING: /);
  assert.equal(await text(driver, '#log-count'), logBefore);
  assert.equal(await text(driver, '#toast-message'), 'QUEST ABORTED');
  assert.equal(existsSync(join(vault, 'Aborted Quest.mp4')), false);
  assert.deepEqual(vaultFiles(), vaultBefore);
  assert.equal(await driver.findElement(By.id('btn-download')).isEnabled(), true);
});

test('a hung yt-dlp is aborted, and the next download completes', async () => {
  const { driver } = program;
  await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=hang0000001');
  const vaultBefore = vaultFiles();
  await driver.findElement(By.id('btn-download')).click();
  await until('the hung download to report progress', async () => (await text(driver, '#quest-status-text')) === 'DOWNLOADING: Hung Quest.mp4...', 60000);
  await until('the hung yt-dlp to close its output', () => processesInVault().some((p) => p.includes('hung-yt-dlp')));

  await driver.findElement(By.id('btn-cancel')).click();
  await until('ABORT to answer', async () => (await text(driver, '#toast-message')) === 'QUEST ABORTED', 15000);
  assert.deepEqual(processesInVault(), [], 'the hung yt-dlp was stopped');
  assert.deepEqual(vaultFiles(), vaultBefore);

  await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=Pixel000002');
  await driver.findElement(By.id('btn-download')).click();
  await until('the next download to complete', async () => (await text(driver, '#toast-message')) === 'QUEST COMPLETE! ITEM ACQUIRED!', 60000);
  assert.ok(existsSync(join(vault, 'Pixel Quest.mp4')));
  await until('the panel to hide', () => isHidden(driver, '#progress-section'), 10000);
});

test('a failure with 10 MB of error output shows a toast inside the window, and the page answers at once', async () => {
  const { driver } = program;
  await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=noisy000001');
  await driver.findElement(By.id('btn-download')).click();
  await until('the failure to show', async () => (await text(driver, '#quest-status-text'))?.startsWith('QUEST FAILED: '), 60000);
  const started = Date.now();
  const toast = await driver.executeScript(`
    const box = document.querySelector('#pixel-toast').getBoundingClientRect();
    return { text: document.querySelector('#toast-message').textContent, top: box.top, left: box.left,
             bottom: box.bottom, right: box.right, width: innerWidth, height: innerHeight,
             pageHeight: document.documentElement.scrollHeight };`);
  assert.ok(Date.now() - started < 2000, `the page answered after ${Date.now() - started} ms`);
  // The last line leads (the ERROR text, here after the cut-off end of a warning); the engine sent
  // only the end of the error output, after a line that says what was cut.
  const [cause, notice] = toast.text.split('\n');
  assert.ok(cause.startsWith('QUEST FAILED: ') && cause.endsWith('ERROR: [youtube] noisy: Video unavailable'), cause);
  assert.ok(notice.startsWith('[cut: the first '), notice);
  assert.ok(toast.text.length <= 17 * 1024, `the failure text is bounded (${toast.text.length} characters)`);
  assert.ok(toast.top >= 0 && toast.left >= 0 && toast.bottom <= toast.height && toast.right <= toast.width,
    `the toast stays inside the window: ${JSON.stringify({ ...toast, text: undefined })}`);
  assert.ok(toast.pageHeight <= toast.height * 2, `the page did not grow with the failure (${toast.pageHeight} px)`);
  assert.equal(await driver.findElement(By.id('btn-download')).isEnabled(), true);
  await driver.findElement(By.id('btn-cancel')).click();
  await until('ABORT to hide the panel', () => isHidden(driver, '#progress-section'), 10000);
});

test('a yt-dlp that ends well without a file fails the quest, and the quest log stays as it was', async () => {
  const { driver } = program;
  await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=empty000001');
  const logBefore = await driver.executeScript('return localStorage.getItem("clw_quest_log")');
  const vaultBefore = vaultFiles(vault, true);
  await driver.findElement(By.id('btn-download')).click();
  await until('the failure to show', async () =>
    (await text(driver, '#toast-message')) === 'QUEST FAILED: yt-dlp ended without an error but left no file in the vault', 60000);
  assert.equal(await driver.executeScript('return localStorage.getItem("clw_quest_log")'), logBefore);
  assert.deepEqual(vaultFiles(vault, true), vaultBefore);
  await driver.findElement(By.id('btn-cancel')).click();
  await until('ABORT to hide the panel', () => isHidden(driver, '#progress-section'), 10000);
});

// A page that goes in the middle of a download takes the download with it, as ABORT would: no
// page could show it or stop it any more. A reload, here; the end of the page's web process below.
test('a reload during a download leaves no tool running and no file without its log entry', async () => {
  const { driver } = program;
  await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=abort000010');
  const logBefore = await driver.executeScript('return localStorage.getItem("clw_quest_log")');
  const vaultBefore = vaultFiles(vault, true);
  await markPage(driver);
  await driver.findElement(By.id('btn-download')).click();
  await until('the download to report progress', async () => /^DOWNLOADING: /.test(await text(driver, '#quest-status-text')), 60000);
  assert.ok(processesInVault().length > 0, 'yt-dlp runs while the download does');

  await driver.navigate().refresh();
  await until('the new page', () => newPageShown(driver));
  // The working folder goes once its yt-dlp has been reaped, a moment after the tools end.
  await until('the download\'s tools and files to go', () => processesInVault().length === 0 &&
    JSON.stringify(vaultFiles(vault, true)) === JSON.stringify(vaultBefore), 15000);
  // Long enough for the clip to have finished had it run on.
  await sleep(6000);
  assert.deepEqual(processesInVault(), []);
  assert.deepEqual(vaultFiles(vault, true), vaultBefore, 'no file arrived without its log entry');
  assert.equal(await driver.executeScript('return localStorage.getItem("clw_quest_log")'), logBefore);
  assert.equal(await isHidden(driver, '#progress-section'), true);
  assert.equal(await driver.findElement(By.id('btn-download')).isEnabled(), true);
});

test('a vault named with "%" gets the file under that very name', async () => {
  const { driver } = program;
  const odd = join(work, 'Vault x%(id)s a%%b 100%');
  await driver.executeScript('localStorage.setItem("clw_download_dir", arguments[0])', odd);
  await driver.navigate().refresh();
  await pageLoaded(program.driver);
  await until('the page to take the stored vault', async () =>
    (await driver.executeScript('return document.querySelector("#save-path-input")?.value')) === odd);
  await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=Pixel000003');
  await driver.findElement(By.id('btn-download')).click();
  await until('the download to complete', async () => (await text(driver, '#toast-message')) === 'QUEST COMPLETE! ITEM ACQUIRED!', 60000);
  assert.deepEqual(vaultFiles(odd), ['Pixel Quest.mp4']);
  const stored = await driver.executeScript('return JSON.parse(localStorage.getItem("clw_quest_log"))[0]');
  assert.equal(stored.filePath, join(odd, 'Pixel Quest.mp4'));
  await driver.executeScript('localStorage.setItem("clw_download_dir", arguments[0])', vault);
});

// A program of its own, with its own vault, for a test that ends it.
async function startOwnProgram(name) {
  const home = join(work, name);
  const downloads = join(home, 'Downloads');
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const own = await startProgram({ home, programEnv: { PATH: `${wrapperDir}:${process.env.PATH}` } });
  await pageLoaded(own.driver);
  return { own, ownVault: join(downloads, 'Clipwarden') };
}

// WebDriver's session ends with the page's web process, so this download is watched from outside.
test('the end of the page\'s web process during a download leaves no tool running and no file', async () => {
  const { own, ownVault } = await startOwnProgram('web-process-ends');
  try {
    const { driver } = own;
    await inspectAndChoose720(driver, 'https://www.youtube.com/watch?v=abort000011');
    await driver.findElement(By.id('btn-download')).click();
    await until('the download to be under way', () => processesInVault(ownVault).length > 0 &&
      vaultFiles(ownVault, true).some((f) => f.includes('.part')), 60000);
    process.kill(webProcessPid(own.pid()), 'SIGKILL');
    // The working folder goes once its yt-dlp has been reaped, a moment after the tools end.
    await until('the download\'s tools and files to go', () => processesInVault(ownVault).length === 0 &&
      vaultFiles(ownVault, true).length === 0, 15000);
    // Long enough for the clip to have finished had it run on.
    await sleep(6000);
    assert.deepEqual(processesInVault(ownVault), []);
    assert.deepEqual(vaultFiles(ownVault, true), [], 'no file arrived without its log entry');
    assert.equal(own.exitCode(), null, 'the program is still running');
  } finally {
    await own.stop();
  }
});

// What closing the terminal does: SIGHUP to the program and to the processes of its process group
// (the web engine's helpers; the tools run in groups of their own).
function hangUp(pid) {
  const groupOf = (id) => readFileSync(`/proc/${id}/stat`, 'utf8').split(') ').pop().split(' ').slice(1, 3).map(Number);
  const [, group] = groupOf(pid);
  const helpers = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((id) => {
    try {
      const [parent, ownGroup] = groupOf(id);
      return parent === pid && ownGroup === group;
    } catch {
      return false;
    }
  });
  for (const id of [pid, ...helpers.map(Number)]) process.kill(id, 'SIGHUP');
}

const endings = [
  { name: 'closing the window mid-download', link: 'https://www.youtube.com/watch?v=abort000002', chip: '[data-quality="720"]',
    busy: (p, files) => p.length > 0 && files.some((f) => f.includes('.part')), end: async (own) => own.driver.close() },
  { name: 'closing the window mid-conversion', link: 'https://www.youtube.com/watch?v=convert0001', chip: '[data-format="mp3"]',
    busy: (p) => p.some((line) => line.includes('ffmpeg ')), end: async (own) => own.driver.close() },
  { name: 'SIGTERM mid-download', link: 'https://www.youtube.com/watch?v=abort000003', chip: '[data-quality="720"]',
    busy: (p, files) => p.length > 0 && files.some((f) => f.includes('.part')),
    end: async (own) => process.kill(own.pid(), 'SIGTERM') },
  { name: 'SIGHUP (the terminal closed) mid-download', link: 'https://www.youtube.com/watch?v=abort000004', chip: '[data-quality="720"]',
    busy: (p, files) => p.length > 0 && files.some((f) => f.includes('.part')),
    end: async (own) => hangUp(own.pid()) },
  { name: 'SIGINT mid-conversion', link: 'https://www.youtube.com/watch?v=convert0002', chip: '[data-format="mp3"]',
    busy: (p) => p.some((line) => line.includes('ffmpeg ')), end: async (own) => process.kill(own.pid(), 'SIGINT') },
];

for (const [index, ending] of endings.entries()) {
  test(`${ending.name} leaves no process and no partial file`, async () => {
    const { own, ownVault } = await startOwnProgram(`ending-${index}`);
    try {
      const { driver } = own;
      await inspectAndChoose(driver, ending.link, ending.chip);
      await driver.findElement(By.id('btn-download')).click();
      await until('the download to be under way', () => ending.busy(processesInVault(ownVault), vaultFiles(ownVault, true)), 60000);

      await ending.end(own);
      await until('the program to end', () => own.exitCode() !== null, 30000);
      assert.equal(own.exitCode(), 0);
      assert.deepEqual(processesInVault(ownVault), [], 'nothing of the download outlives the program');
      assert.deepEqual(vaultFiles(ownVault, true), [], 'no partial file or working folder is left');
    } finally {
      await own.stop();
    }
  });
}
