// The page in the real window at its smallest size, 740 by 560, under Xvfb through
// WebKitWebDriver. A stand-in yt-dlp first on the program's search path answers the inspection
// with a video whose thumbnail cannot be loaded, and a download with a run that waits until it is
// stopped. The "TARGET LOCKED!" toast lies over ACCEPT QUEST and a click there still starts the
// download; the progress panel and ABORT come into view; the thumbnail gives way to the logo; and
// the pixel faces come from the program's own files. Each state is kept as a picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { By, Origin } from 'selenium-webdriver';
import { readText as text, startProgram, until } from './driver.mjs';

const SMALLEST = { width: 740, height: 560 };
const artifacts = resolve(process.env.CLIPWARDEN_ARTIFACTS ?? 'build/test-artifacts');

// Port 9 (discard) on the loopback interface: nothing listens there, so the picture never loads.
const VIDEO = {
  title: 'Smallest Window Quest',
  uploader: 'Pixel Channel',
  duration: 95,
  view_count: 4200,
  thumbnail: 'http://127.0.0.1:9/no-such-thumbnail.jpg',
  webpage_url: 'https://www.youtube.com/watch?v=Small000001',
};

let work;
let program;

async function screenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

const rectOf = (driver, selector) =>
  driver.executeScript(`const { left, top, right, bottom } = document.querySelector(arguments[0]).getBoundingClientRect();
    return { left, top, right, bottom };`, selector);

const inWindow = (driver, selector) =>
  driver.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;`, selector);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'clw-e2e-small-'));
  const bin = join(work, 'stand-in-bin');
  mkdirSync(bin);
  // Version, inspection, and a download that runs until it is stopped (ABORT kills its group).
  writeFileSync(join(bin, 'yt-dlp'), `#!/bin/sh
for arg do
  case "$arg" in
    --version) echo 2026.01.01; exit 0 ;;
    --dump-single-json) printf '%s\\n' '${JSON.stringify(VIDEO)}'; exit 0 ;;
  esac
done
exec sleep 120
`);
  chmodSync(join(bin, 'yt-dlp'), 0o755);
  mkdirSync(join(work, 'config'), { recursive: true });
  writeFileSync(join(work, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${join(work, 'Downloads')}"\n`);
  program = await startProgram({ home: work, programEnv: { PATH: `${bin}:${process.env.PATH}` } });
  const { driver } = program;
  await driver.wait(() => driver.executeScript('return document.readyState === "complete"'), 15000);
  await driver.manage().window().setRect(SMALLEST);
  await until('the page at 740 by 560', () =>
    driver.executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1]', SMALLEST.width, SMALLEST.height));
});

after(async () => {
  await program?.stop();
  // The web engine's helper processes end shortly after the program and may still write caches.
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
});

test('at 740 by 560 a click on ACCEPT QUEST under the toast starts the download, and its panel comes into view', async () => {
  const { driver } = program;
  const field = await driver.findElement(By.id('url-input'));
  await field.sendKeys(VIDEO.webpage_url);
  await driver.findElement(By.id('btn-fetch')).click();
  await until('the TARGET LOCKED! toast', async () => (await text(driver, '#toast-message')) === 'TARGET LOCKED!');
  // The toast's own timer would hide it after 3.2 s, which a busy machine may need for one round
  // trip; the test keeps the real toast shown, in its real place, until the click has been made.
  await driver.executeScript(`const toast = document.getElementById('pixel-toast');
    // (Removing a class that is not there still writes the attribute, so look first.)
    window.__keepToast = new MutationObserver(() => toast.classList.contains('hidden') && toast.classList.remove('hidden'));
    window.__keepToast.observe(toast, { attributes: true, attributeFilter: ['class'] });
    toast.classList.remove('hidden');
    window.__atPress = null;
    document.addEventListener('mousedown', (event) => {
      window.__atPress = {
        toastOpacity: getComputedStyle(toast).opacity,
        onDownloadButton: event.target.closest('#btn-download') !== null,
      };
    }, { capture: true, once: true });`);
  await until('the toast at rest in its place', () => driver.executeScript(`const style = getComputedStyle(document.getElementById('pixel-toast'));
    return style.opacity === '1' && new DOMMatrix(style.transform).f === 0;`));

  const toast = await rectOf(driver, '#pixel-toast');
  const button = await rectOf(driver, '#btn-download');
  const overlap = {
    left: Math.max(toast.left, button.left),
    right: Math.min(toast.right, button.right),
    top: Math.max(toast.top, button.top),
    bottom: Math.min(toast.bottom, button.bottom),
  };
  assert.ok(overlap.left + 2 < overlap.right && overlap.top + 2 < overlap.bottom,
    `the toast ${JSON.stringify(toast)} lies over the button ${JSON.stringify(button)}`);
  assert.equal(Math.round(toast.bottom), SMALLEST.height - 50, 'the toast keeps its place, 50 px above the bottom');
  await screenshot(driver, 'e2e-smallest-window-toast-over-accept-quest');

  const x = Math.round((overlap.left + overlap.right) / 2);
  const y = Math.round((overlap.top + overlap.bottom) / 2);
  await driver.actions({ async: true }).move({ x, y, origin: Origin.VIEWPORT }).click().perform();
  await until('the download to start', async () => (await text(driver, '#btn-download')) === '⚔️ QUEST IN PROGRESS...');
  assert.deepEqual(await driver.executeScript('return window.__atPress'), { toastOpacity: '1', onDownloadButton: true });
  await driver.executeScript('window.__keepToast.disconnect()');

  assert.equal(await inWindow(driver, '#progress-section'), true, 'the whole progress panel is in the window');
  assert.equal(await inWindow(driver, '#btn-cancel'), true, 'ABORT is in the window');
  await screenshot(driver, 'e2e-smallest-window-progress-in-view');

  await driver.findElement(By.id('btn-cancel')).click();
  await until('the panel to go', () => driver.executeScript('return document.getElementById("progress-section").classList.contains("hidden")'));
  await until('QUEST ABORTED', async () => (await text(driver, '#toast-message')) === 'QUEST ABORTED');
});

test('the thumbnail that cannot be loaded gives way to the logo', async () => {
  const { driver } = program;
  await until('the logo in the TV frame', () => driver.executeScript(`const img = document.getElementById('meta-thumbnail');
    return img.getAttribute('src') === '/assets/logo.png' && img.complete && img.naturalWidth === 1024;`));
  await driver.executeScript('document.getElementById("bounty-card").scrollIntoView({ block: "nearest" })');
  await screenshot(driver, 'e2e-smallest-window-logo-for-broken-thumbnail');
});

test('both pixel faces load from the program\'s own files', async () => {
  const { driver } = program;
  const faces = await driver.executeAsyncScript(`const done = arguments[0];
    document.fonts.ready.then(() => done([...document.fonts]
      .filter((face) => face.status === 'loaded')
      .map((face) => face.family.replaceAll('"', '') + ' ' + face.weight)));`);
  for (const face of ['Press Start 2P 400', 'Silkscreen 400', 'Silkscreen 700']) assert.ok(faces.includes(face), `${face} in ${faces.join(', ')}`);
});
