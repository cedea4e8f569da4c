// The download flow: ACCEPT QUEST, the progress events, completion into the quest log, failures
// and ABORT, against the fake bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { progress, usePageHarness } from './harness.mjs';

const harness = usePageHarness();

const METADATA = {
  title: 'Chiptune <Mix> & More',
  uploader: 'Wardy',
  duration: 213,
  view_count: 999,
  thumbnail: null,
  webpage_url: 'https://www.youtube.com/watch?v=abc',
};
const VAULT = '/home/player/Downloads/Clipwarden';

async function inspected(t, options) {
  const view = await harness.open(t, { ...options, auto: { fetch_video_info: { result: METADATA }, ...options?.auto } });
  await view.page.fill('#url-input', 'https://www.youtube.com/watch?v=abc');
  await view.page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  return view;
}

async function panel(page) {
  return page.evaluate(() => ({
    hidden: document.getElementById('progress-section').classList.contains('hidden'),
    status: document.getElementById('quest-status-text').textContent,
    width: document.getElementById('xp-bar-fill').style.width,
    percent: document.getElementById('xp-percentage').textContent,
    speed: document.getElementById('stat-speed').textContent,
    eta: document.getElementById('stat-eta').textContent,
    size: document.getElementById('stat-size').textContent,
    button: document.getElementById('btn-download').textContent,
    busy: document.getElementById('btn-download').disabled,
  }));
}

test('a whole download: EQUIPPING, progress, merging, complete, quest log and reset', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  // The field's current text, trimmed, is what gets downloaded; here still the inspected link.
  await page.fill('#url-input', '  https://www.youtube.com/watch?v=abc  ');
  await page.click('.chip-btn[data-format="m4a"]');
  await view.clearSounds();
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  assert.deepEqual((await view.calls('start_download')).map((c) => c.args), [
    { url: 'https://www.youtube.com/watch?v=abc', quality: 'audio_only', isAudio: true, format: 'm4a', outputDir: VAULT },
  ]);
  assert.deepEqual(await panel(page), {
    hidden: false,
    status: 'QUEST IN PROGRESS: EQUIPPING...',
    width: '0%',
    percent: '0%',
    speed: '0.0 MB/s',
    eta: '--:--',
    size: '0 / 0 MB',
    button: '⚔️ QUEST IN PROGRESS...',
    busy: true,
  });
  assert.deepEqual(await view.sounds(), ['blip']);
  await view.answer('start_download', null);

  await view.emitProgress(progress({ percent: 45.5, speed: '2.50MiB/s', eta: '00:12', totalBytes: '24.00MiB', filename: 'Chiptune Mix.m4a' }));
  assert.deepEqual(await panel(page), {
    hidden: false,
    status: 'DOWNLOADING: Chiptune Mix.m4a...',
    width: '45.5%',
    percent: '46%',
    speed: '2.50MiB/s',
    eta: '00:12',
    size: '24.00MiB',
    button: '⚔️ QUEST IN PROGRESS...',
    busy: true,
  });
  await view.screenshot('downloading');

  await view.emitProgress(progress({ percent: 99.5, speed: '3.00MiB/s', eta: '00:00', totalBytes: '24.00MiB', filename: 'Chiptune Mix.m4a' }));
  assert.equal((await panel(page)).percent, '100%');
  assert.equal((await panel(page)).status, 'DOWNLOADING: Chiptune Mix.m4a...');

  await view.emitProgress(progress({ status: 'merging', percent: 98, speed: 'FFMPEG', eta: '00:01', totalBytes: '--', filename: 'Chiptune Mix.m4a' }));
  assert.deepEqual(await panel(page), {
    hidden: false,
    status: 'FFMPEG: MERGING & ENCODING AUDIO...',
    width: '98%',
    percent: '98%',
    speed: '3.00MiB/s',
    eta: '00:00',
    size: '24.00MiB',
    button: '⚔️ QUEST IN PROGRESS...',
    busy: true,
  });

  // A chip changed and another link inspected while the download runs change nothing of its
  // entry: it records what the download started with.
  await page.click('.chip-btn[data-format="flac"]');
  await page.fill('#url-input', 'https://www.youtube.com/watch?v=other');
  await page.click('#btn-fetch');
  await page.waitForFunction(() => window.__CLIPWARDEN_INTERNALS__.calls.filter((c) => c.cmd === 'fetch_video_info').length === 2);
  await page.waitForFunction(() => !document.getElementById('btn-fetch').disabled);
  await view.clearSounds();
  await view.record('#progress-section');
  await view.record('#pixel-toast');
  await view.emitProgress(
    progress({ status: 'complete', percent: 100, speed: '0.0 MB/s', eta: '00:00', totalBytes: '100%', filename: 'Chiptune Mix.m4a', filePath: `${VAULT}/Chiptune Mix.m4a` }),
  );
  assert.deepEqual(await view.waitToast('QUEST COMPLETE! ITEM ACQUIRED!'), { icon: '🏆', message: 'QUEST COMPLETE! ITEM ACQUIRED!', hidden: false });
  assert.deepEqual(await panel(page), {
    hidden: false,
    status: 'VICTORY! ITEM SECURED IN VAULT!',
    width: '100%',
    percent: '100%',
    speed: '3.00MiB/s',
    eta: '00:00',
    size: '24.00MiB',
    button: '⚔️ QUEST IN PROGRESS...',
    busy: true,
  });
  await page.waitForSelector('.log-item');
  await view.waitSounds(4);
  assert.deepEqual(await view.sounds(), ['note:523.25', 'note:659.25', 'note:783.99', 'note:1046.5']);
  const today = await page.evaluate(() => new Date().toLocaleDateString());
  assert.deepEqual(JSON.parse(await view.storage('clw_quest_log')), [
    { title: METADATA.title, format: 'm4a', filePath: `${VAULT}/Chiptune Mix.m4a`, date: today },
  ]);
  assert.equal(await view.text('.log-item-title'), METADATA.title);
  assert.equal(await view.text('.log-item-meta'), `M4A • ${today}`);
  assert.equal(await view.text('#log-count'), '1 ITEMS');
  await view.screenshot('complete-with-quest-log');

  // The panel goes 3000 ms after the completion; the toast stays 5000 ms. Both are timed by the
  // page's clock from the states recorded as they came, since the completion's toast.
  await page.waitForFunction(() => document.getElementById('progress-section').classList.contains('hidden'));
  assert.equal((await panel(page)).button, '⚔️ ACCEPT QUEST (DOWNLOAD)');
  assert.equal((await panel(page)).busy, false);
  await page.waitForFunction(() => document.getElementById('pixel-toast').classList.contains('hidden'));
  const toasts = await view.recorded('#pixel-toast', ['text', 'className']);
  const completedAt = toasts.find((state) => state.text.includes('QUEST COMPLETE! ITEM ACQUIRED!')).at;
  const panelStates = await view.recorded('#progress-section', ['className']);
  const resetAfter = panelStates.find((state) => /\bhidden\b/.test(state.className)).at - completedAt;
  assert.ok(resetAfter > 2700 && resetAfter < 4500, `reset after ${resetAfter} ms`);
  const toastFor = await view.toastShownFor('QUEST COMPLETE! ITEM ACQUIRED!');
  assert.ok(toastFor > resetAfter, 'the toast still shows when the panel goes');
  assert.ok(toastFor > 4700 && toastFor < 6500, `toast for ${toastFor} ms`);
});

test('the quest-log title belongs to the link downloaded: the inspected one\'s title, else the file name', async (t) => {
  const view = await inspected(t, { auto: { start_download: { result: null }, cancel_download: { result: null } } });
  const { page } = view;
  const cases = [
    // [the link field at DOWNLOAD, the file name of "complete", the title logged]
    ['  https://www.youtube.com/watch?v=abc ', 'Inspected.mp4', METADATA.title],
    ['https://youtu.be/edited', 'Edited.mp4', 'Edited.mp4'],
    ['https://youtu.be/edited', '', 'Downloaded Media'],
  ];
  for (const [i, [field, filename, title]] of cases.entries()) {
    await page.fill('#url-input', field);
    await page.click('#btn-download');
    await page.waitForFunction((n) => window.__CLIPWARDEN_INTERNALS__.calls.filter((c) => c.cmd === 'start_download').length === n, i + 1);
    assert.equal((await view.calls('start_download')).at(-1).args.url, field.trim());
    await view.emitProgress(progress({ status: 'complete', percent: 100, filename, filePath: `${VAULT}/${i}.mp4` }));
    await page.waitForFunction((n) => JSON.parse(localStorage.getItem('clw_quest_log') ?? '[]').length === n, i + 1);
    assert.equal(JSON.parse(await view.storage('clw_quest_log'))[0].title, title, JSON.stringify(field));
    // ABORT makes the button idle at once, rather than 3 s after the completion.
    await page.click('#btn-cancel');
    await page.waitForFunction(() => !document.getElementById('btn-download').disabled);
  }
});

test('DOWNLOAD refuses a link field edited into no link, as INSPECT does; nothing starts', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  for (const field of ['', '   ', 'not a link', 'https://vimeo.com/123', 'https://m.youtube.com/watch?v=abc']) {
    await page.fill('#url-input', field);
    await page.locator('body').click({ position: { x: 5, y: 5 } }); // the focus away from the field
    await view.clearSounds();
    await page.click('#btn-download');
    assert.deepEqual(await view.waitToast('INVALID YOUTUBE LINK'), { icon: '❌', message: 'INVALID YOUTUBE LINK', hidden: false });
    assert.deepEqual(await view.sounds(), ['error'], JSON.stringify(field));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url-input');
    assert.equal(await page.inputValue('#url-input'), field);
    const shown = await panel(page);
    assert.equal(shown.hidden, true);
    assert.equal(shown.busy, false);
    await page.evaluate(() => (document.getElementById('toast-message').textContent = ''));
  }
  assert.deepEqual(await view.calls('start_download'), []);
});

test('the bar and its percent stay within 0 to 100 whatever yt-dlp estimates', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  for (const [percent, width, text] of [[104.2, '100%', '100%'], [57.4, '57.4%', '57%'], [-2, '0%', '0%'], [1e6, '100%', '100%']]) {
    await view.emitProgress(progress({ percent, filename: 'stream.mp4' }));
    const shown = await panel(page);
    assert.deepEqual([shown.width, shown.percent], [width, text], `percent ${percent}`);
  }
});

test('a failure redrawn with a bare carriage return shows its reason on the status line', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  const reason = '[download] Got error: Downloaded 11264 bytes, expected 43695 bytes. Giving up after 10 retries';
  await view.emitProgress(progress({
    status: 'error',
    errorMsg: `WARNING: [generic] Falling back on generic information extractor\nERROR: \r${reason}`,
  }));
  await view.waitToast(`QUEST FAILED: ERROR: ${reason}\nWARNING: [generic] Falling back on generic information extractor`);
  assert.equal((await panel(page)).status, `QUEST FAILED: ERROR: ${reason}`);
});

test('empty progress texts show their stand-ins; an unknown status changes nothing', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  await view.emitProgress(progress({ percent: 12 }));
  const shown = await panel(page);
  assert.equal(shown.status, 'DOWNLOADING: MEDIA...');
  assert.equal(shown.speed, '0.0 MB/s');
  assert.equal(shown.eta, '--:--');
  assert.equal(shown.size, '--');
  assert.equal(shown.percent, '12%');
  await view.emitProgress(progress({ status: 'paused', percent: 70, speed: 'x', filename: 'y' }));
  await view.emitProgress({ status: 'DOWNLOADING', percent: 80 });
  assert.deepEqual(await panel(page), shown);
});

test('complete without a file path fails the quest and logs nothing, not even the vault folder', async (t) => {
  const view = await harness.open(t, { auto: { fetch_video_info: { result: { ...METADATA, title: '' } } } });
  const { page } = view;
  await page.fill('#url-input', 'https://youtu.be/abc');
  await page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  for (const filename of ['Clip.mp4', '']) {
    await page.click('#btn-download');
    await view.waitForCall('start_download');
    await view.answer('start_download', null);
    await view.emitProgress(progress({ status: 'complete', percent: 100, filename, filePath: null }));
    await view.waitToast('QUEST FAILED: the download ended without a file');
    assert.equal(await page.isEnabled('#btn-download'), true);
  }
  assert.equal(await page.locator('.log-item').count(), 0);
  assert.equal(await view.storage('clw_quest_log'), null);
});

test('an error event and a refused start fail the quest; the panel keeps its figures', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  await view.answer('start_download', null);
  await view.emitProgress(progress({ percent: 30, speed: '1.00MiB/s', eta: '00:30', totalBytes: '10.00MiB', filename: 'a.mp4' }));
  await view.clearSounds();
  await view.emitProgress(progress({ status: 'error', errorMsg: 'ERROR: <b>HTTP Error 403</b>: Forbidden' }));
  assert.deepEqual(await view.waitToast('QUEST FAILED: ERROR: <b>HTTP Error 403</b>: Forbidden'), { icon: '❌', message: 'QUEST FAILED: ERROR: <b>HTTP Error 403</b>: Forbidden', hidden: false });
  assert.deepEqual(await panel(page), {
    hidden: false,
    status: 'QUEST FAILED: ERROR: <b>HTTP Error 403</b>: Forbidden',
    width: '30%',
    percent: '30%',
    speed: '1.00MiB/s',
    eta: '00:30',
    size: '10.00MiB',
    button: '⚔️ ACCEPT QUEST (DOWNLOAD)',
    busy: false,
  });
  assert.equal(await page.locator('#quest-status-text *').count(), 0);
  assert.deepEqual(await view.sounds(), ['error']);

  await view.emitProgress(progress({ status: 'error', errorMsg: null }));
  assert.equal((await panel(page)).status, 'QUEST FAILED: Download error');
  assert.equal((await view.toast()).message, 'QUEST FAILED: Download error');

  // A refused start; an empty refusal text shows "Unknown error" in the panel only.
  for (const [error, status, toast] of [
    ['yt-dlp executable not found in bin/ or PATH', 'QUEST FAILED: yt-dlp executable not found in bin/ or PATH', 'QUEST FAILED: yt-dlp executable not found in bin/ or PATH'],
    ['', 'QUEST FAILED: Unknown error', 'QUEST FAILED: '],
  ]) {
    await view.clearSounds();
    await page.click('#btn-download');
    await view.waitForCall('start_download');
    await view.reject('start_download', error);
    await page.waitForFunction((s) => document.getElementById('quest-status-text').textContent === s, status);
    assert.equal((await view.toast()).message, toast);
    assert.deepEqual(await view.sounds(), ['blip', 'error']);
    assert.equal((await panel(page)).busy, false);
  }
  assert.equal(await view.text('#log-count'), '0 ITEMS');
});

test('ABORT cancels, hides the panel and toasts; a refused cancel is not reported', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  await view.answer('start_download', null);
  await view.emitProgress(progress({ percent: 50, filename: 'a.mp4' }));
  await view.clearSounds();
  await page.click('#btn-cancel');
  await view.waitForCall('cancel_download');
  assert.deepEqual((await view.calls('cancel_download')).map((c) => c.args), [{}]);
  assert.equal((await panel(page)).hidden, false, 'the panel waits for the answer');
  await view.answer('cancel_download', null);
  assert.deepEqual(await view.waitToast('QUEST ABORTED'), { icon: '🛑', message: 'QUEST ABORTED', hidden: false });
  assert.equal((await panel(page)).hidden, true);
  assert.equal((await panel(page)).busy, false);
  assert.deepEqual(await view.sounds(), ['blip']);

  // Events after the abort still reach the hidden panel.
  await view.emitProgress(progress({ percent: 60, filename: 'late.mp4' }));
  assert.equal((await panel(page)).status, 'DOWNLOADING: late.mp4...');
  assert.equal((await panel(page)).hidden, true);

  // A failed quest can be aborted too; a refused cancel hides the panel without a toast.
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  await view.reject('start_download', 'nope');
  await view.waitToast('QUEST FAILED: nope');
  await view.clearSounds();
  await page.click('#btn-cancel');
  await view.waitForCall('cancel_download');
  await view.reject('cancel_download', 'no download running');
  await page.waitForFunction(() => document.getElementById('progress-section').classList.contains('hidden'));
  assert.equal((await view.toast()).message, 'QUEST FAILED: nope');
  assert.deepEqual(await view.sounds(), ['blip']);
});

test('a new download is not hidden by the reset of an earlier completion', async (t) => {
  const view = await inspected(t, { auto: { start_download: { result: null }, cancel_download: { result: null } } });
  const { page } = view;
  await page.click('#btn-download');
  await view.emitProgress(progress({ status: 'complete', percent: 100, filename: 'one.mp4', filePath: '/v/one.mp4' }));
  await page.click('#btn-cancel');
  await view.waitToast('QUEST ABORTED');
  await page.click('#btn-download');
  await page.waitForTimeout(3300);
  const shown = await panel(page);
  assert.equal(shown.hidden, false);
  assert.equal(shown.busy, true);
});

test('DOWNLOAD before any inspection asks for one first', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  // The card is hidden until an inspection, so the button is pressed by script here.
  await view.clearSounds();
  await page.evaluate(() => document.getElementById('btn-download').click());
  assert.deepEqual(await view.waitToast('PLEASE INSPECT A LINK FIRST'), { icon: '⚠️', message: 'PLEASE INSPECT A LINK FIRST', hidden: false });
  assert.deepEqual(await view.sounds(), ['error']);
  assert.equal((await panel(page)).hidden, true);
  assert.deepEqual(await view.calls('start_download'), []);
});

test('a refused progress subscription is reported on the console only; downloads still start', async (t) => {
  const view = await harness.open(t, { refuseListen: true, waitReady: false, auto: { fetch_video_info: { result: METADATA } } });
  const { page } = view;
  await page.waitForFunction(() => window.__CLIPWARDEN_INTERNALS__.calls.some((c) => c.cmd === 'plugin:event|listen'));
  await page.waitForTimeout(50);
  assert.deepEqual(
    view.consoleMessages.map((m) => [m.type, m.text]),
    [['warning', 'Could not register progress listener: event listening refused']],
  );
  await page.fill('#url-input', 'https://youtu.be/abc');
  await page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  assert.equal((await panel(page)).status, 'QUEST IN PROGRESS: EQUIPPING...');
});

test('the page subscribes once to download-progress from any source', async (t) => {
  const view = await harness.open(t);
  await view.screenshot('start');
  const listens = await view.calls('plugin:event|listen');
  assert.equal(listens.length, 1);
  assert.deepEqual(listens[0].args, { event: 'download-progress', target: { kind: 'Any' }, handler: listens[0].args.handler });
  assert.equal(typeof listens[0].args.handler, 'number');
  // Start-up order: tool status, then the quest log's check (none for an empty log), then the subscription.
  assert.deepEqual(await view.commandNames(), ['get_app_info', 'plugin:event|listen']);
  // Both bridge modules were announced for preloading.
  const preloads = await view.page.$$eval('link[rel="modulepreload"]', (links) => links.map((l) => new URL(l.href).pathname));
  assert.equal(preloads.length, 2);
  assert.ok(preloads.some((p) => /^\/assets\/core-[0-9a-z]{8}\.js$/.test(p)));
  assert.ok(preloads.some((p) => /^\/assets\/event-[0-9a-z]{8}\.js$/.test(p)));
  assert.deepEqual(view.consoleMessages, []);
});
