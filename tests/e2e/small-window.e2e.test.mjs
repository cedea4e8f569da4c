// The page in the real window under Xvfb through WebKitWebDriver, at its smallest size, 740 by
// 560, and at 1920 by 1080. A stand-in yt-dlp first on the program's search path answers the
// inspections (a thumbnail that cannot be loaded, a channel name without a break, a scan that
// waits until the test lets it go) and the downloads (a run that waits until it is stopped, and
// one that fails after a dozen warnings). The "TARGET LOCKED!" toast lies over ACCEPT QUEST and a
// click there still starts the download; the progress panel and ABORT come into view and no toast
// hides them; a failure leads with its cause; the long channel name ends inside the card; INSPECT
// keeps its width while scanning; the vault field shows the end of its path; the thumbnail gives
// way to the logo; the pixel faces come from the program's own files; and with a name server that
// never answers the window paints as soon as with a working one. Each state is kept as a picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { By, Key, Origin } from 'selenium-webdriver';
import { pageLoaded, readText as text, startProgram, until } from './driver.mjs';

const SMALLEST = { width: 740, height: 560 };
const WIDE = { width: 1920, height: 1080 };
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

const LONG_CHANNEL = { ...VIDEO, uploader: `TheChannelWithAnUnbrokenName${'X'.repeat(120)}` };
const CAUSE = 'ERROR: [youtube] Private0001: Video unavailable. This video is private';

let work;
let program;
let releaseScan;
let vault;

async function screenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
  // The picture is the window's last drawn frame: let the page draw what it holds now. A window
  // that draws no frames (covered by another) is taken as it is after a second.
  await driver.executeAsyncScript(`const done = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));
    setTimeout(done, 1000);`);
  writeFileSync(join(artifacts, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

const rectOf = (driver, selector) =>
  driver.executeScript(`const { left, top, right, bottom } = document.querySelector(arguments[0]).getBoundingClientRect();
    return { left, top, right, bottom };`, selector);

async function setWindowSize(driver, size) {
  await driver.manage().window().setRect(size);
  await until(`the page at ${size.width} by ${size.height}`, () =>
    driver.executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1]', size.width, size.height));
}

// Keeps the real toast shown in its real place, whatever its own timer says, until
// `window.__keepToast.disconnect()`: a busy machine may need longer than the toast's few seconds
// for the round trips of a check.
const keepToastShown = (driver) =>
  driver.executeScript(`const toast = document.getElementById('pixel-toast');
    // (Removing a class that is not there still writes the attribute, so look first.)
    window.__keepToast = new MutationObserver(() => toast.classList.contains('hidden') && toast.classList.remove('hidden'));
    window.__keepToast.observe(toast, { attributes: true, attributeFilter: ['class'] });
    toast.classList.remove('hidden');`);

const toastAtRest = (driver) =>
  until('the toast at rest in its place', () => driver.executeScript(`const style = getComputedStyle(document.getElementById('pixel-toast'));
    return style.opacity === '1' && new DOMMatrix(style.transform).f === 0;`));

const intersect = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

async function inspect(driver, link) {
  const field = await driver.findElement(By.id('url-input'));
  await field.clear();
  await field.sendKeys(link, Key.ENTER);
}

const inWindow = (driver, selector) =>
  driver.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;`, selector);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'clw-e2e-small-'));
  const bin = join(work, 'stand-in-bin');
  mkdirSync(bin);
  releaseScan = join(work, 'release-scan');
  // Version; inspections by link; a download that fails after a dozen warnings, and one that runs
  // until it is stopped (ABORT kills its group). The slow scan gives up after a minute on its own.
  writeFileSync(join(bin, 'yt-dlp'), `#!/bin/sh
case " $* " in *" --version "*) echo 2026.01.01; exit 0 ;; esac
case "$*" in
  *--dump-single-json*SlowScan*)
    i=0
    while [ ! -e '${releaseScan}' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    printf '%s\\n' '${JSON.stringify(VIDEO)}'; exit 0 ;;
  *--dump-single-json*LongChannel*) printf '%s\\n' '${JSON.stringify(LONG_CHANNEL)}'; exit 0 ;;
  *--dump-single-json*) printf '%s\\n' '${JSON.stringify(VIDEO)}'; exit 0 ;;
  *Private0001*)
    i=1
    while [ $i -le 12 ]; do
      echo "WARNING: [youtube] Private0001: nsig extraction failed: some formats may be missing, warning number $i" >&2
      i=$((i + 1))
    done
    echo '${CAUSE}' >&2
    exit 1 ;;
esac
exec sleep 120
`);
  chmodSync(join(bin, 'yt-dlp'), 0o755);
  // A vault deep enough that its path does not fit the settings field.
  const downloads = join(work, 'a-folder-with-a-rather-long-name', 'and-another-one-inside-it', 'Downloads');
  vault = join(downloads, 'Clipwarden');
  mkdirSync(join(work, 'config'), { recursive: true });
  writeFileSync(join(work, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  program = await startProgram({ home: work, programEnv: { PATH: `${bin}:${process.env.PATH}` } });
  const { driver } = program;
  await pageLoaded(driver);
  await setWindowSize(driver, SMALLEST);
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
  // The toast stays until the click has been made.
  await keepToastShown(driver);
  await driver.executeScript(`window.__atPress = null;
    document.addEventListener('mousedown', (event) => {
      window.__atPress = {
        toastOpacity: getComputedStyle(document.getElementById('pixel-toast')).opacity,
        onDownloadButton: event.target.closest('#btn-download') !== null,
      };
    }, { capture: true, once: true });`);
  await toastAtRest(driver);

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

test('INSPECT keeps its width while scanning, and so does the link field', async () => {
  const { driver } = program;
  const widths = () => driver.executeScript(`return ['btn-fetch', 'url-input'].map((id) => document.getElementById(id).getBoundingClientRect().width);`);
  const idle = await widths();
  await inspect(driver, 'https://www.youtube.com/watch?v=SlowScan001');
  await until('the scan to run', async () => (await text(driver, '#btn-fetch')) === '⌛ SCANNING...');
  const scanning = await widths();
  const labelFits = await driver.executeScript('const b = document.getElementById("btn-fetch"); return b.scrollWidth <= b.clientWidth;');
  await screenshot(driver, 'e2e-smallest-window-scanning');
  writeFileSync(releaseScan, '');
  await until('the scan to end', async () => (await text(driver, '#btn-fetch')) === '🔍 INSPECT');
  assert.deepEqual(scanning, idle, '[button, field] while scanning and before');
  assert.equal(labelFits, true, 'the scanning label fits its button');
});

test('a long unbroken channel name ends inside the card, beside the view count', async () => {
  const { driver } = program;
  await inspect(driver, 'https://www.youtube.com/watch?v=LongChannel');
  await until('the long channel name', async () => (await text(driver, '#meta-author')) === LONG_CHANNEL.uploader);
  await driver.executeScript('document.getElementById("bounty-card").scrollIntoView({ block: "nearest" })');
  const layout = await driver.executeScript(`const rect = (el) => { const { left, right } = el.getBoundingClientRect(); return { left, right }; };
    const [channel, views] = document.querySelectorAll('.meta-item');
    return { card: rect(document.getElementById('bounty-card')), channel: rect(channel), views: rect(views),
             cut: channel.scrollWidth > channel.clientWidth, overflow: getComputedStyle(channel).textOverflow,
             wider: document.documentElement.scrollWidth > innerWidth };`);
  assert.ok(layout.channel.right <= layout.card.right && layout.views.right <= layout.card.right, JSON.stringify(layout));
  assert.deepEqual([layout.cut, layout.overflow, layout.wider], [true, 'ellipsis', false]);
  await screenshot(driver, 'e2e-smallest-window-long-channel');
});

test('the vault field shows the end of a long path', async () => {
  const { driver } = program;
  await driver.findElement(By.id('btn-settings-toggle')).click();
  const field = await until('the vault at the end of its field', () => driver.executeScript(`const field = document.getElementById('save-path-input');
    const state = { value: field.value, cut: field.scrollWidth > field.clientWidth,
                    atEnd: Math.abs(field.scrollLeft + field.clientWidth - field.scrollWidth) <= 1 };
    return state.atEnd && state.value !== '' && state;`));
  assert.deepEqual(field, { value: vault, cut: true, atEnd: true });
  await screenshot(driver, 'e2e-smallest-window-vault-end');
  await driver.findElement(By.id('btn-close-settings')).click();
});

// Starts the download of the failing link and returns the page's state once its failure toast
// has come to rest: the texts, and where the toast, the status line and ABORT are.
async function failedDownload(driver) {
  await inspect(driver, 'https://www.youtube.com/watch?v=Private0001');
  await until('the card of the failing link', async () => (await text(driver, '#meta-author')) === VIDEO.uploader && (await text(driver, '#btn-fetch')) === '🔍 INSPECT');
  await until('DOWNLOAD to be ready', () => driver.executeScript('return !document.getElementById("btn-download").disabled'));
  await driver.findElement(By.id('btn-download')).click();
  await until('the failure', async () => (await text(driver, '#toast-message'))?.startsWith('QUEST FAILED: '));
  await keepToastShown(driver);
  await toastAtRest(driver);
  return driver.executeScript(`const rect = (selector) => { const { left, top, right, bottom } = document.querySelector(selector).getBoundingClientRect();
      return { left, top, right, bottom }; };
    return { status: document.getElementById('quest-status-text').textContent, toastText: document.getElementById('toast-message').textContent,
             toast: rect('#pixel-toast'), statusLine: rect('#quest-status-text'), abort: rect('#btn-cancel'), column: rect('.app-cabinet'),
             window: { width: innerWidth, height: innerHeight } };`);
}

async function endFailure(driver) {
  await driver.executeScript('window.__keepToast.disconnect()');
  await driver.findElement(By.id('btn-cancel')).click();
  await until('the panel to go', () => driver.executeScript('return document.getElementById("progress-section").classList.contains("hidden")'));
}

const inside = (rect, size) => rect.left >= 0 && rect.top >= 0 && rect.right <= size.width && rect.bottom <= size.height;

test('a failed download leads with its cause, and its toast leaves the status line and ABORT in sight', async () => {
  const { driver } = program;
  const shown = await failedDownload(driver);
  await screenshot(driver, 'e2e-smallest-window-failure');
  assert.equal(shown.status, `QUEST FAILED: ${CAUSE}`);
  const lines = shown.toastText.split('\n');
  assert.equal(lines[0], `QUEST FAILED: ${CAUSE}`);
  assert.equal(lines.length, 13, 'the twelve warnings follow the cause');
  assert.match(lines[1], /^WARNING: .* number 1$/);
  for (const part of ['toast', 'statusLine', 'abort']) assert.ok(inside(shown[part], shown.window), `${part} ${JSON.stringify(shown[part])} in the window`);
  assert.ok(!intersect(shown.toast, shown.statusLine), `the toast ${JSON.stringify(shown.toast)} leaves the status line free`);
  assert.ok(!intersect(shown.toast, shown.abort), `the toast ${JSON.stringify(shown.toast)} leaves ABORT free`);
  await endFailure(driver);
});

test('at 1920 by 1080 the failure toast keeps to the page column and leaves the status line and ABORT in sight', async () => {
  const { driver } = program;
  await setWindowSize(driver, WIDE);
  const shown = await failedDownload(driver);
  await screenshot(driver, 'e2e-wide-window-failure');
  assert.ok(shown.toast.right - shown.toast.left <= shown.column.right - shown.column.left,
    `the toast ${JSON.stringify(shown.toast)} within the column ${JSON.stringify(shown.column)}`);
  assert.ok(!intersect(shown.toast, shown.statusLine) && !intersect(shown.toast, shown.abort), JSON.stringify(shown));
  await endFailure(driver);
  await setWindowSize(driver, SMALLEST);
});

// The page's own clock at its first contentful paint, from the moment its loading began.
const firstPaint = (driver) =>
  until('the first paint', () => driver.executeScript(
    "return performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint')?.startTime ?? null"), 60000);

test('with a name server that never answers, the window paints as soon as with a working one', async () => {
  // A name server of the test's own on a loopback address: it takes every question and never
  // answers, so each lookup waits for the resolver's time-out (here 30 s, five times).
  const address = `127.53.${1 + Math.floor(Math.random() * 250)}.${1 + Math.floor(Math.random() * 250)}`;
  const silent = createSocket('udp4');
  await new Promise((resolve, reject) => silent.once('error', reject).bind(53, address, resolve));
  const home = join(work, 'silent-resolver');
  mkdirSync(home);
  const resolvConf = join(home, 'resolv.conf');
  writeFileSync(resolvConf, `nameserver ${address}\noptions timeout:30 attempts:5\n`);
  // The program alone sees that resolver: a private mount namespace lays the file over
  // /etc/resolv.conf, and nothing of it reaches the rest of the machine.
  const launcher = join(home, 'clipwarden-with-silent-resolver');
  writeFileSync(launcher, `#!/bin/sh
exec unshare --mount --propagation private sh -c 'mount --bind "$1" /etc/resolv.conf && exec "$2"' - '${resolvConf}' '${process.env.CLIPWARDEN_BINARY}'
`);
  chmodSync(launcher, 0o755);
  let offline;
  try {
    offline = await startProgram({ binary: launcher, home });
    const normal = await firstPaint(program.driver);
    const silentStart = await firstPaint(offline.driver);
    await screenshot(offline.driver, 'e2e-silent-resolver-first-window');
    // Each unanswered lookup waits 30 s; a busy machine slows both starts alike.
    assert.ok(silentStart <= Math.max(3 * normal, normal + 15000),
      `first paint after ${Math.round(silentStart)} ms with the silent name server, ${Math.round(normal)} ms with a working one`);
    assert.equal(await text(offline.driver, '.pixel-title'), 'CLIPWARDEN');
  } finally {
    await offline?.stop();
    silent.close();
  }
});
