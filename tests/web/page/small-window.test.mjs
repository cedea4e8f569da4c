// The page in the smallest window the program allows (740 × 560), in a wide one, and with texts of
// any length: the toast never takes a click, stays in the page's column and leaves the progress
// panel's status line and ABORT in sight; a failure leads with its cause; a long channel name ends
// inside the card; INSPECT keeps its width while scanning; the quest log's last row keeps its
// shadow; a broken thumbnail gives way to the logo; and the pixel faces come with the page.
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

const intersect = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Where the first characters of the toast's message are drawn: on screen, inside the toast.
const toastHead = (page) =>
  page.$eval('#toast-message', (el) => {
    const range = document.createRange();
    range.setStart(el.firstChild, 0);
    range.setEnd(el.firstChild, 20);
    const { left, top, right, bottom } = range.getBoundingClientRect();
    return { left, top, right, bottom };
  });

test('a failure leads with its cause: the last ERROR line, else the last line, then the rest', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  const warnings = Array.from({ length: 12 }, (_, i) => `WARNING: [youtube] abc: nsig extraction failed: warning number ${i + 1}`);
  const cases = [
    ['private', [...warnings, 'ERROR: [youtube] abc: Video unavailable. This video is private'], 'ERROR: [youtube] abc: Video unavailable. This video is private'],
    ['no-error-line', ['WARNING: [generic] Falling back on generic information extractor', ...warnings, 'Conversion failed!', ''], 'Conversion failed!'],
  ];
  for (const [name, lines, cause] of cases) {
    await page.click('#btn-download');
    await view.emitProgress(progress({ status: 'error', errorMsg: lines.join('\n') }));
    await page.waitForFunction((c) => document.getElementById('quest-status-text').textContent === `QUEST FAILED: ${c}`, cause);
    const message = (await view.toast()).message.split('\n');
    assert.equal(message[0], `QUEST FAILED: ${cause}`, name);
    assert.deepEqual(message.slice(1), lines.filter((line) => line !== '' && line !== cause), 'the other lines follow in their order');
    await toastSettled(page);
    const toast = await rectOf(page, '#pixel-toast');
    const head = await toastHead(page);
    assert.ok(inside(toast, await windowSize(page)), `${name}: the toast ${JSON.stringify(toast)} is in the window`);
    assert.ok(head.top >= toast.top && head.bottom <= toast.bottom && head.right <= toast.right, `${name}: the cause is on screen at ${JSON.stringify(head)}`);
    await view.screenshot(`small-window-failure-${name}`, { fullPage: false });
  }
});

test('at every window size the failure toast leaves the status line and ABORT in sight', async (t) => {
  const warnings = Array.from({ length: 12 }, (_, i) => `WARNING: [youtube] abc: a warning long enough to wrap onto another line of the toast, number ${i + 1}`);
  for (const [size, drawer] of [
    [SMALLEST, false],
    [SMALLEST, true],
    [{ width: 860, height: 680 }, false],
    [{ width: 1280, height: 720 }, true],
    [{ width: 1920, height: 1080 }, false],
  ]) {
    const name = `${size.width}x${size.height}${drawer ? '-drawer' : ''}`;
    const view = await inspected(t, { viewport: size });
    const { page } = view;
    if (drawer) await page.click('#btn-settings-toggle');
    await page.click('#btn-download');
    await view.emitProgress(progress({ status: 'error', errorMsg: `${warnings.join('\n')}\nERROR: [youtube] abc: Video unavailable` }));
    await view.waitToast(`QUEST FAILED: ERROR: [youtube] abc: Video unavailable\n${warnings.join('\n')}`);
    await toastSettled(page);
    const toast = await rectOf(page, '#pixel-toast');
    const window = await windowSize(page);
    assert.ok(inside(toast, window), `${name}: the toast ${JSON.stringify(toast)} is in the window`);
    for (const selector of ['#quest-status-text', '#btn-cancel']) {
      const rect = await rectOf(page, selector);
      assert.ok(inside(rect, window), `${name}: ${selector} ${JSON.stringify(rect)} is in the window`);
      assert.ok(!intersect(rect, toast), `${name}: the toast ${JSON.stringify(toast)} leaves ${selector} ${JSON.stringify(rect)} free`);
    }
    await view.screenshot(`failure-toast-beside-progress-${name}`, { fullPage: false });
    await page.close();
  }
});

test('at 1920 × 1080 a long toast is no wider than the page column', async (t) => {
  const view = await inspected(t, { viewport: { width: 1920, height: 1080 } });
  const { page } = view;
  await page.click('#btn-download');
  await view.emitProgress(progress({ status: 'error', errorMsg: `ERROR: [youtube] abc: ${'a long reason with many words '.repeat(40)}` }));
  await toastSettled(page);
  const toast = await rectOf(page, '#pixel-toast');
  const column = await rectOf(page, '.app-cabinet');
  assert.ok(toast.right - toast.left <= column.right - column.left, `the toast ${JSON.stringify(toast)} within the column ${JSON.stringify(column)}`);
  assert.ok(Math.abs((toast.left + toast.right) / 2 - 960) <= 1, 'centred');
  await view.screenshot('wide-window-long-toast', { fullPage: false });
});

test('a long unbroken channel name ends inside the card, beside the view count', async (t) => {
  const uploader = `TheChannelWithAnUnbrokenName${'X'.repeat(120)}`;
  for (const size of [SMALLEST, { width: 1920, height: 1080 }]) {
    const view = await inspected(t, { viewport: size, metadata: { ...METADATA, uploader, view_count: 1_250_000 } });
    const { page } = view;
    const card = await rectOf(page, '#bounty-card');
    const [channel, views] = await page.$$eval('.meta-item', (items) =>
      items.map((item) => {
        const { left, right } = item.getBoundingClientRect();
        return { left, right, cut: item.scrollWidth > item.clientWidth, overflow: getComputedStyle(item).textOverflow };
      }),
    );
    assert.equal(await view.text('#meta-author'), uploader);
    assert.ok(channel.right <= card.right && views.right <= card.right, `${size.width}: ${JSON.stringify({ channel, views, card })}`);
    assert.deepEqual([channel.cut, channel.overflow], [true, 'ellipsis'], 'the name ends in an ellipsis');
    assert.equal(await page.locator('#meta-views').textContent(), '1.3M');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > innerWidth), false, 'nothing sticks out sideways');
    await view.screenshot(`video-card-long-channel-${size.width}x${size.height}`, { fullPage: false });
    await page.close();
  }
});

test('INSPECT keeps its width while scanning, and the link field keeps its own', async (t) => {
  for (const size of [SMALLEST, { width: 1920, height: 1080 }]) {
    const view = await harness.open(t, { viewport: size });
    const { page } = view;
    const widths = () =>
      page.evaluate(() => ['btn-fetch', 'url-input'].map((id) => document.getElementById(id).getBoundingClientRect().width));
    await page.fill('#url-input', 'https://youtu.be/abc');
    const idle = await widths();
    await page.click('#btn-fetch');
    await view.waitForCall('fetch_video_info');
    assert.equal(await view.text('#btn-fetch'), '⌛ SCANNING...');
    const scanning = await widths();
    const label = await page.$eval('#btn-fetch', (el) => el.scrollWidth <= el.clientWidth);
    await view.screenshot(`inspect-scanning-${size.width}x${size.height}`, { fullPage: false });
    await view.answer('fetch_video_info', METADATA);
    await view.waitToast('TARGET LOCKED!');
    assert.deepEqual(scanning, idle, `${size.width}: [button, field] while scanning and before`);
    assert.deepEqual(await widths(), idle);
    assert.equal(label, true, 'the scanning label fits its button');
    await page.close();
  }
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

test('both pixel faces load from the page\'s own files, and nothing is asked of another machine', async (t) => {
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
  // The page asks nothing of any other machine, so no name lookup can hold up its first paint.
  assert.deepEqual(harness.requests.filter((url) => new URL(url).hostname !== '127.0.0.1'), []);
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
