// The inspection road in the real window under Xvfb, driven through WebKitWebDriver, with the real
// yt-dlp: a wrapper first on the program's search path maps YouTube links onto a loopback video
// site. The settings drawer shows the tools, INSPECT fills the video card from yt-dlp's answer,
// a failing inspection toasts yt-dlp's own error and keeps the card, and without yt-dlp in any
// searched place the badge reads MISSING after a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By, Key } from 'selenium-webdriver';
import { isHidden, pageLoaded, readText as text, startProgram, until, waitForText } from './driver.mjs';
import { startVideoSite, writeYtdlpWrapper, VIDEO } from './video-site.mjs';

const REAL_YTDLP = '/usr/bin/yt-dlp';
const REAL_FFMPEG = '/usr/bin/ffmpeg';
// How long an inspection by the real yt-dlp may take. It reads its many extractor modules at each
// start: 3 s of processor time, which took 22 s on a machine busy with other builds.
const INSPECTION_WAIT_MS = 120000;

let site;
let work;
let program;
let downloads;

function classes(driver, selector) {
  return driver.executeScript('return document.querySelector(arguments[0]).className', selector);
}

// Ends the session and waits until the program itself has exited (it writes its data folder on
// the way out).
async function stopProgram() {
  if (!program) return;
  const stopping = program;
  program = null;
  await stopping.stop();
  const deadline = Date.now() + 15000;
  while (stopping.exitCode() === null && Date.now() < deadline) await sleep(100);
  assert.equal(stopping.exitCode(), 0, 'the program ended cleanly');
}

async function inspect(driver, link, { withEnter = false } = {}) {
  const field = await driver.findElement(By.id('url-input'));
  await field.clear();
  await field.sendKeys(withEnter ? link + Key.ENTER : link);
  if (!withEnter) await driver.findElement(By.id('btn-fetch')).click();
}

before(async () => {
  site = await startVideoSite();
  work = mkdtempSync(join(tmpdir(), 'clw-e2e-inspect-'));
  const wrapperDir = join(work, 'wrapper-bin');
  writeYtdlpWrapper(wrapperDir, site, REAL_YTDLP);
  downloads = join(work, 'Downloads');
  mkdirSync(join(work, 'config'), { recursive: true });
  writeFileSync(join(work, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  program = await startProgram({ home: work, programEnv: { PATH: `${wrapperDir}:${process.env.PATH}` } });
  await pageLoaded(program.driver);
});

after(async () => {
  await stopProgram();
  await site?.close();
  // The web engine's helper processes end shortly after the program and may still write caches.
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
});

test('the settings drawer shows yt-dlp\'s version, ffmpeg READY with green dots, and the default vault', async () => {
  const { driver } = program;
  const version = execFileSync(REAL_YTDLP, ['--version'], { encoding: 'utf8' }).trim();
  await driver.findElement(By.id('btn-settings-toggle')).click();
  await waitForText(driver, '#text-ytdlp', `yt-dlp: ${version}`);
  assert.equal(await text(driver, '#text-ffmpeg'), 'ffmpeg: READY');
  assert.equal(await classes(driver, '#badge-ytdlp .badge-dot'), 'badge-dot dot-green');
  assert.equal(await classes(driver, '#badge-ffmpeg .badge-dot'), 'badge-dot dot-green');
  assert.equal(await driver.findElement(By.id('save-path-input')).getAttribute('value'), join(downloads, 'Clipwarden'));
  assert.equal(await driver.findElement(By.id('settings-panel')).isDisplayed(), true);
  await driver.findElement(By.id('btn-close-settings')).click();
});

test('INSPECT shows the video card with title, channel, views, duration and thumbnail', async () => {
  const { driver } = program;
  assert.match(await classes(driver, '#bounty-card'), /\bhidden\b/);
  await inspect(driver, 'https://www.youtube.com/watch?v=Xk3vPixel01');
  await until('the card to show', async () => !(await isHidden(driver, '#bounty-card')), INSPECTION_WAIT_MS);

  assert.equal(await text(driver, '#meta-title'), VIDEO.title);
  assert.equal(await text(driver, '#meta-author'), VIDEO.channel);
  assert.equal(await text(driver, '#meta-views'), VIDEO.viewsText);
  assert.equal(await text(driver, '#meta-duration'), VIDEO.durationText);
  await driver.wait(() => driver.executeScript(
    'const img = document.getElementById("meta-thumbnail"); return img.complete && img.naturalWidth > 0;'), 10000);
  const thumbnail = await driver.executeScript(
    'const img = document.getElementById("meta-thumbnail"); return [img.getAttribute("src"), img.naturalWidth, img.naturalHeight];');
  assert.deepEqual(thumbnail, [site.thumbnailUrl, 32, 18]);
  await waitForText(driver, '#toast-message', 'TARGET LOCKED!');
  await waitForText(driver, '#btn-fetch', '🔍 INSPECT');
  assert.ok(site.requests.includes('/watch'), 'the real yt-dlp read the watch page');
});

test('PASTE puts a link from the clipboard into the field and inspects it', async () => {
  const { driver } = program;
  // The page may use the clipboard (the shell allows it), so it can also fill it for the test.
  const copied = await driver.executeScript(`const area = document.createElement('textarea');
    area.value = arguments[0];
    document.body.appendChild(area);
    area.select();
    const done = document.execCommand('copy');
    area.remove();
    return done;`, '  https://youtu.be/Xk3vPixel02  ');
  assert.equal(copied, true, 'the test could fill the clipboard');
  await driver.executeScript('document.getElementById("meta-title").textContent = "before paste";');
  await driver.findElement(By.id('btn-paste')).click();
  await driver.wait(async () => (await driver.findElement(By.id('url-input')).getAttribute('value')) === 'https://youtu.be/Xk3vPixel02',
    10000, 'the trimmed link never reached the field');
  await waitForText(driver, '#meta-title', VIDEO.title, INSPECTION_WAIT_MS);
  await waitForText(driver, '#btn-fetch', '🔍 INSPECT');
});

test('a failing inspection toasts yt-dlp\'s own error and keeps the old card', async () => {
  const { driver } = program;
  await inspect(driver, 'https://youtu.be/missing', { withEnter: true });
  // The toast is read in the moment it shows: it hides on its own, perhaps before a second look.
  const toast = await driver.wait(() => driver.executeScript(`const message = document.getElementById('toast-message').textContent;
    return message.startsWith('SCAN FAILED: ') && { message, className: document.getElementById('pixel-toast').className };`),
  INSPECTION_WAIT_MS, 'no failure toast');
  assert.match(toast.message, /^SCAN FAILED: ERROR: .*HTTP Error 404/);
  assert.doesNotMatch(toast.message, /\n$/, 'the error text is trimmed');
  assert.doesNotMatch(toast.className, /\bhidden\b/);
  assert.equal(await text(driver, '#meta-title'), VIDEO.title);
  assert.equal(await text(driver, '#meta-views'), VIDEO.viewsText);
  assert.doesNotMatch(await classes(driver, '#bounty-card'), /\bhidden\b/);
  await waitForText(driver, '#btn-fetch', '🔍 INSPECT');
});

test('with yt-dlp in no searched place, the badge reads MISSING with a red dot after a restart', async () => {
  await stopProgram();
  // Only ffmpeg stays reachable: the search path holds nothing else, and neither the working
  // folder nor the executable's folder (nor their bin folders) holds a yt-dlp.
  const onlyFfmpeg = join(work, 'only-ffmpeg');
  mkdirSync(onlyFfmpeg, { recursive: true });
  symlinkSync(REAL_FFMPEG, join(onlyFfmpeg, 'ffmpeg'));
  program = await startProgram({ home: work, programEnv: { PATH: onlyFfmpeg } });
  const { driver } = program;
  await pageLoaded(driver);
  await waitForText(driver, '#text-ytdlp', 'yt-dlp: MISSING');
  assert.equal(await classes(driver, '#badge-ytdlp .badge-dot'), 'badge-dot dot-red');
  assert.equal(await text(driver, '#text-ffmpeg'), 'ffmpeg: READY');
  assert.equal(await classes(driver, '#badge-ffmpeg .badge-dot'), 'badge-dot dot-green');

  await inspect(driver, 'https://www.youtube.com/watch?v=Xk3vPixel01');
  await waitForText(driver, '#toast-message', 'SCAN FAILED: yt-dlp executable not found in bin/ or PATH');
});
