// The page in the smallest window the program allows (740 × 560) and with texts of any length:
// the toast never takes a click, a starting download brings its panel into view, a long failure
// stays on one line beside ABORT and inside a bounded toast, the quest log's last row keeps its
// shadow, a broken thumbnail gives way to the logo, and the pixel faces come with the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { entry, progress, usePageHarness } from './harness.mjs';

const harness = usePageHarness();

const SMALLEST = { width: 740, height: 560 };
const METADATA = { title: 'Chiptune', uploader: 'Wardy', duration: 213, view_count: 999, thumbnail: null, webpage_url: '' };

async function inspected(t, { metadata = METADATA, ...options } = {}) {
  const view = await harness.open(t, {
    viewport: SMALLEST,
    ...options,
    auto: { fetch_video_info: { result: metadata }, start_download: { result: null }, cancel_download: { result: null }, ...options.auto },
  });
  await view.page.fill('#url-input', 'https://youtu.be/abc');
  await view.page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  return view;
}

const rectOf = (page, selector) =>
  page.$eval(selector, (el) => {
    const { left, top, right, bottom } = el.getBoundingClientRect();
    return { left, top, right, bottom };
  });

const windowSize = (page) => page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));

function inside(rect, size) {
  return rect.left >= 0 && rect.top >= 0 && rect.right <= size.width && rect.bottom <= size.height;
}

// The toast has ended its fade-in: opaque and in its place.
const toastSettled = (page) =>
  page.waitForFunction(() => {
    const style = getComputedStyle(document.getElementById('pixel-toast'));
    return style.opacity === '1' && new DOMMatrix(style.transform).f === 0;
  });

test('at 740 × 560 a click on ACCEPT QUEST under the toast starts the download, whose panel comes into view', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await toastSettled(page);
  const toast = await rectOf(page, '#pixel-toast');
  const button = await rectOf(page, '#btn-download');
  const overlap = {
    left: Math.max(toast.left, button.left),
    right: Math.min(toast.right, button.right),
    top: Math.max(toast.top, button.top),
    bottom: Math.min(toast.bottom, button.bottom),
  };
  assert.ok(overlap.left < overlap.right && overlap.top < overlap.bottom, `the toast ${JSON.stringify(toast)} lies over the button ${JSON.stringify(button)}`);
  assert.equal(Math.round(toast.bottom), SMALLEST.height - 50, 'the toast keeps its place, 50 px above the bottom');
  await view.screenshot('small-window-toast-over-download', { fullPage: false });

  const x = (overlap.left + overlap.right) / 2;
  const y = (overlap.top + overlap.bottom) / 2;
  await page.mouse.click(x, y);
  await page.waitForFunction(() => window.__CLIPWARDEN_INTERNALS__.calls.some((c) => c.cmd === 'start_download'));
  assert.equal(await view.text('#btn-download'), '⚔️ QUEST IN PROGRESS...');

  const size = await windowSize(page);
  const panel = await rectOf(page, '#progress-section');
  assert.ok(inside(panel, size), `the progress panel ${JSON.stringify(panel)} is in the window`);
  const abort = await rectOf(page, '#btn-cancel');
  assert.ok(inside(abort, size));
  await view.screenshot('small-window-progress-in-view', { fullPage: false });
  await page.mouse.click((abort.left + abort.right) / 2, (abort.top + abort.bottom) / 2);
  await view.waitToast('QUEST ABORTED');
  assert.equal(await view.hasClass('#progress-section', 'hidden'), true);
});

test('a 10 MB failure: one status line cut before ABORT, a toast inside the window, and no stall', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await page.click('#btn-download');
  await page.waitForFunction(() => window.__CLIPWARDEN_INTERNALS__.calls.some((c) => c.cmd === 'start_download'));
  const took = await page.evaluate(() => {
    const lines = ['ERROR: [youtube] abc: ' + 'an-unbroken-error-word-'.repeat(10)];
    const warning = 'WARNING: [youtube] a line of a long error output that goes on and on\n';
    const errorMsg = lines[0] + '\n' + warning.repeat(Math.ceil((10 * 1024 * 1024) / warning.length));
    const start = performance.now();
    window.__CLIPWARDEN_INTERNALS__.emit('download-progress', {
      status: 'error', percent: 0, speed: '', eta: '', totalBytes: '', filename: '', filePath: null, errorMsg,
    });
    document.getElementById('pixel-toast').getBoundingClientRect();
    document.getElementById('quest-status-text').getBoundingClientRect();
    return performance.now() - start;
  });
  assert.ok(took < 2000, `the page drew the failure in ${Math.round(took)} ms`);
  await toastSettled(page);
  const size = await windowSize(page);

  const status = await page.$eval('#quest-status-text', (el) => ({
    text: el.textContent,
    oneLine: el.getClientRects().length === 1 && el.scrollHeight <= parseFloat(getComputedStyle(el).lineHeight) * 1.5,
    cut: el.scrollWidth > el.clientWidth,
    ellipsis: getComputedStyle(el).textOverflow,
  }));
  assert.match(status.text, /^QUEST FAILED: ERROR: \[youtube\] abc: an-unbroken/);
  assert.ok(!status.text.includes('\n') && status.text.length < 400, `a short one-line text of ${status.text.length} characters`);
  assert.deepEqual([status.oneLine, status.cut, status.ellipsis], [true, true, 'ellipsis']);
  const gap = (await rectOf(page, '#btn-cancel')).left - (await rectOf(page, '#quest-status-text')).right;
  assert.ok(gap >= 8, `a gap of ${gap} px before ABORT`);

  const toast = await rectOf(page, '#pixel-toast');
  assert.ok(inside(toast, size), `the toast ${JSON.stringify(toast)} is inside the window`);
  assert.ok(toast.bottom - toast.top < size.height / 2, 'the toast covers less than half the window');
  const message = await page.$eval('#toast-message', (el) => ({
    head: el.textContent.slice(0, 40),
    lines: el.textContent.split('\n').length,
    length: el.textContent.length,
    end: el.textContent.at(-1),
    cut: el.scrollHeight > el.clientHeight,
  }));
  assert.equal(message.head, 'QUEST FAILED: ERROR: [youtube] abc: an-u');
  assert.ok(message.lines > 2, 'line breaks are kept');
  assert.ok(message.length <= 17 * 1024, `${message.length} characters reach the toast`);
  assert.deepEqual([message.end, message.cut], ['…', true]);
  await view.screenshot('small-window-long-failure', { fullPage: false });
});

test('a dozen warning lines: every line break kept, the toast within its bounds', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await page.click('#btn-download');
  const warnings = Array.from({ length: 12 }, (_, i) => `WARNING: [youtube] abc: warning number ${i + 1}`).join('\n');
  await view.emitProgress(progress({ status: 'error', errorMsg: `${warnings}\nERROR: [youtube] abc: Video unavailable` }));
  await toastSettled(page);
  const toast = await rectOf(page, '#pixel-toast');
  assert.ok(inside(toast, await windowSize(page)));
  assert.equal((await view.toast()).message.split('\n').length, 13);
  assert.doesNotMatch(await view.text('#quest-status-text'), /\n/);
  await view.screenshot('small-window-warning-lines', { fullPage: false });
});

test('the last quest-log row keeps its drop shadow, in a short list and at the end of a scrolled one', async (t) => {
  for (const count of [2, 30]) {
    const entries = Array.from({ length: count }, (_, i) => entry(i));
    const view = await harness.open(t, { storage: { clw_quest_log: JSON.stringify(entries) } });
    const { page } = view;
    await page.waitForFunction((n) => document.querySelectorAll('.log-item').length === n, count);
    const room = await page.evaluate(() => {
      const list = document.getElementById('quest-log-list');
      list.scrollTop = list.scrollHeight;
      const last = list.lastElementChild.getBoundingClientRect();
      const shadow = parseFloat(getComputedStyle(list.lastElementChild).boxShadow.split(' ').at(-3));
      // The visible box of the list: its client area, below its top border.
      const box = list.getBoundingClientRect();
      return { below: box.top + list.clientTop + list.clientHeight - last.bottom, shadow };
    });
    assert.equal(room.shadow, 2);
    assert.ok(room.below >= room.shadow, `${count} rows: ${room.below} px below the last row for its 2 px shadow`);
    if (count === 30) await view.screenshot('quest-log-scrolled-to-end');
  }
});

test('a thumbnail that fails to load gives way to the logo', async (t) => {
  const view = await inspected(t, { metadata: { ...METADATA, thumbnail: 'http://127.0.0.1:9/no-such-thumbnail.jpg' }, viewport: undefined });
  const { page } = view;
  await page.waitForFunction(() => {
    const img = document.getElementById('meta-thumbnail');
    return img.getAttribute('src') === '/assets/logo.png' && img.complete && img.naturalWidth === 1024;
  });
  await view.screenshot('video-card-broken-thumbnail');
});

test('both pixel faces load from the page\'s own files, with the font service out of reach', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  const faces = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts]
      .filter((face) => face.status === 'loaded')
      .map((face) => `${face.family.replaceAll('"', '')} ${face.weight}`)
      .sort();
  });
  for (const face of ['Press Start 2P 400', 'Silkscreen 400', 'Silkscreen 700']) assert.ok(faces.includes(face), `${face} in ${faces.join(', ')}`);
  const fonts = harness.requests.filter((url) => /\.woff2?$/.test(url));
  assert.ok(fonts.length > 0 && fonts.every((url) => new URL(url).origin === harness.origin), fonts.join(', '));
  // In the pixel face a character is as wide as the type is high (9 px here); a monospace fall-back is narrower.
  const width = await page.$eval('#log-count', (el) => {
    const probe = document.createElement('span');
    probe.style.font = getComputedStyle(el).font;
    probe.textContent = 'MMMMMMMMMM';
    document.body.append(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    return w;
  });
  assert.equal(Math.round(width), 90);
});
