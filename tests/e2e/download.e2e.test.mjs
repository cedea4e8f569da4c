// The download road in the real window under Xvfb, driven through WebKitWebDriver, with the real
// yt-dlp and ffmpeg: a wrapper first on the program's search path maps YouTube links onto DASH
// clips (separate video and audio) served on the loopback interface at a limited rate. INSPECT,
// 720p, DOWNLOAD: the progress panel moves, the victory toast shows, the merged file lands in the
// vault and in the quest log with PLAY and LOCATE; ABORT hides the panel and nothing follows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { isHidden, pageLoaded, readText as text, startProgram, until, waitForText } from './driver.mjs';

const SLOW_BYTES_PER_SECOND = 48 * 1024;

let work;
let media;
let server;
let origin;
let program;
let vault;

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

// Processes whose command line mentions the vault (yt-dlp and the ffmpeg it starts).
function processesInVault() {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
      if (command.includes(vault)) found.push(`${pid}: ${command}`);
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
  await startMediaServer();

  // The wrapper sends each YouTube link to a clip: "abort" links to the second one.
  const wrapperDir = join(work, 'wrapper-bin');
  mkdirSync(wrapperDir);
  writeFileSync(join(wrapperDir, 'yt-dlp'), `#!/bin/sh
for arg do
  shift
  case "$arg" in
    *youtube.com/*abort*) arg='${origin}/slow/Aborted%20Quest.mpd' ;;
    *youtube.com/*) arg='${origin}/slow/Pixel%20Quest.mpd' ;;
  esac
  set -- "$@" "$arg"
done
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
  await new Promise((done) => (server ? server.close(done) : done()));
  for (let attempt = 0; work && attempt < 40; attempt++) {
    try {
      rmSync(work, { recursive: true, force: true });
      break;
    } catch (error) {
      if (error.code !== 'ENOTEMPTY' || attempt === 39) throw error;
      await sleep(250);
    }
  }
});

async function inspectAndChoose720(driver, link) {
  const field = await driver.findElement(By.id('url-input'));
  await field.clear();
  await field.sendKeys(link);
  await driver.findElement(By.id('btn-fetch')).click();
  await until('the card to show', async () => !(await isHidden(driver, '#bounty-card')), 60000);
  await driver.findElement(By.css('#format-chips [data-quality="720"]')).click();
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

  await waitForText(driver, '#quest-log-list .log-item-title', 'Pixel Quest', 10000);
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
  await driver.findElement(By.id('btn-download')).click();
  await until('the download to report progress',
    async () => /^DOWNLOADING: /.test(await text(driver, '#quest-status-text')), 60000);
  assert.ok(processesInVault().length > 0, 'yt-dlp runs while the download does');

  await driver.findElement(By.id('btn-cancel')).click();
  await until('ABORT to hide the panel', () => isHidden(driver, '#progress-section'), 10000);
  await waitForText(driver, '#toast-message', 'QUEST ABORTED', 5000);
  assert.deepEqual(processesInVault(), [], 'no yt-dlp or ffmpeg is left');

  // Long enough for the clip to have finished had it not been stopped.
  await sleep(4000);
  assert.equal(await isHidden(driver, '#progress-section'), true);
  assert.match(await text(driver, '#quest-status-text'), /^DOWNLOADING: /);
  assert.equal(await text(driver, '#log-count'), logBefore);
  assert.equal(await text(driver, '#toast-message'), 'QUEST ABORTED');
  assert.equal(existsSync(join(vault, 'Aborted Quest.mp4')), false);
  assert.equal(await driver.findElement(By.id('btn-download')).isEnabled(), true);
});
