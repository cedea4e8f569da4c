// The quest log: rows, presence checks, PLAY, LOCATE, ✕, CHECK, PURGE MISSING and CLEAR, against
// the fake bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { entry, progress, usePageHarness } from './harness.mjs';

const harness = usePageHarness();

const stored = (entries) => ({ clw_quest_log: JSON.stringify(entries) });

async function rows(page) {
  return page.$$eval('.log-item', (items) =>
    items.map((item) => ({
      missing: item.classList.contains('item-missing'),
      title: item.querySelector('.log-item-title').firstChild.textContent,
      badge: item.querySelector('.badge-deleted')?.textContent ?? null,
      meta: item.querySelector('.log-item-meta').textContent,
      play: [item.querySelector('.btn-play-item').className, item.querySelector('.btn-play-item').textContent, item.querySelector('.btn-play-item').title],
    })),
  );
}

test('rows show title, format and date as text; gone files are marked', async (t) => {
  const entries = [
    entry(1, { title: 'A <script>alert(1)</script> & <b>B</b>', format: 'm4a', date: '' }),
    entry(2, { filePath: '/vault/gone.mp3', format: 'mp3' }),
    entry(3, { filePath: '' }),
  ];
  const view = await harness.open(t, { storage: stored(entries), auto: { check_files_exist: { missing: ['/vault/gone.mp3'] } } });
  const { page } = view;
  await page.waitForSelector('.log-item');
  assert.deepEqual((await view.calls('check_files_exist')).map((c) => c.args), [
    { paths: ['/vault/Quest 1.mp4', '/vault/gone.mp3', ''] },
  ]);
  assert.equal(await view.text('#log-count'), '3 ITEMS');
  assert.deepEqual(await rows(page), [
    {
      missing: false,
      title: 'A <script>alert(1)</script> & <b>B</b>',
      badge: null,
      meta: 'M4A • RECENT',
      play: ['pixel-btn btn-sm btn-gold btn-play-item', '▶ PLAY', ''],
    },
    {
      missing: true,
      title: 'Quest 2',
      badge: '⚠️ [FILE DELETED]',
      meta: 'MP3 • 1/2/2026',
      play: ['pixel-btn btn-sm btn-dark btn-play-item', '⚠️ GONE', 'File was deleted from disk'],
    },
    {
      missing: false,
      title: 'Quest 3',
      badge: null,
      meta: 'MP4 • 1/2/2026',
      play: ['pixel-btn btn-sm btn-gold btn-play-item', '▶ PLAY', ''],
    },
  ]);
  assert.equal(await page.locator('.log-item-title b, .log-item-title script').count(), 0);
  await view.screenshot('quest-log-gone-file');
  const [locate, remove] = await page.evaluate(() => {
    const row = document.querySelector('.log-item');
    const attrs = (el) => [el.className, el.textContent, el.title];
    return [attrs(row.querySelector('.btn-locate-item')), attrs(row.querySelector('.btn-remove-item'))];
  });
  assert.deepEqual(locate, ['pixel-btn btn-sm btn-locate-item', '📁 LOCATE', 'Reveal in file manager']);
  assert.deepEqual(remove, ['pixel-btn btn-sm btn-dark btn-remove-item', '✕', 'Remove from Quest Log']);

  // GONE sends nothing: click, error, toast.
  const before = (await view.calls()).length;
  await view.clearSounds();
  await page.click('.item-missing .btn-play-item');
  assert.deepEqual(await view.waitToast('FILE WAS DELETED FROM DISK'), { icon: '⚠️', message: 'FILE WAS DELETED FROM DISK', hidden: false });
  assert.deepEqual(await view.sounds(), ['blip', 'error']);
  assert.equal((await view.calls()).length, before);
});

test('a failed existence check shows every entry as present; one entry counts as "1 ITEMS"', async (t) => {
  const view = await harness.open(t, { storage: stored([entry(1)]), auto: { check_files_exist: { error: 'boom' } } });
  await view.page.waitForSelector('.log-item');
  assert.equal(await view.text('#log-count'), '1 ITEMS');
  assert.deepEqual((await rows(view.page)).map((r) => r.missing), [false]);
});

test('an empty or damaged stored log starts empty; CLEAR and PURGE on it only click', async (t) => {
  for (const storage of [{}, { clw_quest_log: '' }, { clw_quest_log: '{not json' }, { clw_quest_log: '{"a":1}' }]) {
    const view = await harness.open(t, { storage });
    const { page } = view;
    assert.equal(await view.text('#log-count'), '0 ITEMS');
    assert.equal(await page.locator('#quest-log-list > #empty-log-message').count(), 1);
    await view.clearSounds();
    await page.click('#btn-clear-log');
    await page.click('#btn-purge-missing');
    await page.waitForTimeout(50);
    assert.deepEqual(await view.sounds(), ['blip', 'blip']);
    assert.equal((await view.toast()).hidden, true);
    assert.deepEqual(await view.calls('check_files_exist'), []);
    await page.close();
  }
});

test('30 entries and one more completion keep the newest 30', async (t) => {
  const thirty = Array.from({ length: 30 }, (_, i) => entry(i + 1));
  const view = await harness.open(t, {
    storage: stored(thirty),
    auto: { fetch_video_info: { result: { title: 'Newest', uploader: 'u', duration: 1, view_count: 1, thumbnail: null, webpage_url: '' } }, start_download: { result: null } },
  });
  const { page } = view;
  await page.waitForSelector('.log-item');
  assert.equal(await view.text('#log-count'), '30 ITEMS');
  await page.fill('#url-input', 'https://youtu.be/new');
  await page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  await page.click('#btn-download');
  await view.emitProgress(progress({ status: 'complete', percent: 100, filename: 'Newest.mp4', filePath: '/vault/Newest.mp4' }));
  await page.waitForFunction(() => document.querySelector('.log-item-title').textContent === 'Newest');
  assert.equal(await view.text('#log-count'), '30 ITEMS');
  assert.equal(await page.locator('.log-item').count(), 30);
  const log = JSON.parse(await view.storage('clw_quest_log'));
  assert.equal(log.length, 30);
  assert.equal(log[0].title, 'Newest');
  assert.equal(log[29].title, 'Quest 29');
  assert.deepEqual(Object.keys(log[0]), ['title', 'format', 'filePath', 'date']);
  // The redraw after the completion asks about all 30 paths in one call.
  const [lastCheck] = (await view.calls('check_files_exist')).slice(-1);
  assert.equal(lastCheck.args.paths.length, 30);
  assert.equal(lastCheck.args.paths[0], '/vault/Newest.mp4');
});

test('PLAY opens the file and names it; a failure shows the message and redraws', async (t) => {
  const entries = [entry(1, { filePath: 'C:/Users/me/Song.mp3' }), entry(2, { filePath: '/vault/dir/' }), entry(3, { filePath: '' })];
  const view = await harness.open(t, { storage: stored(entries) });
  const { page } = view;
  await page.waitForSelector('.log-item');
  const play = (i) => page.locator('.log-item').nth(i).locator('.btn-play-item').click();

  for (const [i, shown] of [[0, 'PLAYING: Song.mp3'], [1, 'PLAYING: MEDIA']]) {
    await view.clearSounds();
    await play(i);
    await view.waitForCall('open_file_path');
    await view.answer('open_file_path', null);
    assert.deepEqual(await view.waitToast(shown), { icon: '▶', message: shown, hidden: false });
    assert.deepEqual(await view.sounds(), ['blip']);
  }
  assert.deepEqual((await view.calls('open_file_path')).map((c) => c.args), [{ path: 'C:/Users/me/Song.mp3' }, { path: '/vault/dir/' }]);

  // An entry without a path asks nothing.
  await play(2);
  assert.equal((await view.waitToast('NO FILE PATH SPECIFIED')).icon, '⚠️');
  assert.equal((await view.calls('open_file_path')).length, 2);

  // A failure: the message, then a redraw, which marks the row once the file is gone.
  for (const [error, shown, gone] of [
    ['Permission denied', 'Permission denied', []],
    ['', 'FILE NOT FOUND (DELETED)', ['C:/Users/me/Song.mp3']],
  ]) {
    await view.setAuto('check_files_exist', { missing: gone });
    const checks = (await view.calls('check_files_exist')).length;
    await view.clearSounds();
    await play(0);
    await view.waitForCall('open_file_path');
    await view.reject('open_file_path', error);
    assert.equal((await view.waitToast(shown)).icon, '⚠️');
    assert.deepEqual(await view.sounds(), ['blip', 'error']);
    await page.waitForFunction((n) => window.__CLIPWARDEN_INTERNALS__.calls.filter((c) => c.cmd === 'check_files_exist').length > n, checks);
  }
  await page.waitForSelector('.log-item.item-missing');
  assert.deepEqual((await rows(page)).map((r) => r.missing), [true, false, false]);
});

test('LOCATE shows the file, or the vault for an entry without a path', async (t) => {
  const entries = [entry(1), entry(2, { filePath: '' })];
  const view = await harness.open(t, { storage: stored(entries) });
  const { page } = view;
  await page.waitForSelector('.log-item');
  const locate = (i) => page.locator('.log-item').nth(i).locator('.btn-locate-item').click();

  await view.clearSounds();
  await locate(0);
  await view.waitForCall('locate_file_path');
  await view.answer('locate_file_path', null);
  assert.equal((await view.waitToast('REVEALED IN FILE MANAGER')).icon, '📁');
  await locate(1);
  await view.waitForCall('locate_file_path');
  await view.answer('locate_file_path', null);
  assert.deepEqual((await view.calls('locate_file_path')).map((c) => c.args), [
    { path: '/vault/Quest 1.mp4' },
    { path: '/home/player/Downloads/Clipwarden' },
  ]);
  assert.deepEqual(await view.sounds(), ['blip', 'blip']);

  for (const [error, shown] of [['no folder found', 'no folder found'], ['', 'FILE OR FOLDER NOT FOUND']]) {
    const checks = (await view.calls('check_files_exist')).length;
    await view.clearSounds();
    await locate(0);
    await view.waitForCall('locate_file_path');
    await view.reject('locate_file_path', error);
    assert.equal((await view.waitToast(shown)).icon, '⚠️');
    assert.deepEqual(await view.sounds(), ['blip', 'error']);
    await page.waitForFunction((n) => window.__CLIPWARDEN_INTERNALS__.calls.filter((c) => c.cmd === 'check_files_exist').length > n, checks);
  }
});

test('LOCATE with neither a path nor a vault asks nothing', async (t) => {
  const view = await harness.open(t, {
    storage: stored([entry(1, { filePath: '' })]),
    auto: { get_app_info: { error: 'tools unavailable' } },
  });
  const { page } = view;
  await page.waitForSelector('.log-item');
  await page.click('.btn-locate-item');
  assert.equal((await view.waitToast('NO PATH SPECIFIED')).icon, '⚠️');
  assert.deepEqual(await view.calls('locate_file_path'), []);
});

test('✕ removes its own row only, even beside an identical entry', async (t) => {
  const twin = entry(1);
  const view = await harness.open(t, { storage: stored([twin, twin, entry(2)]) });
  const { page } = view;
  await page.waitForSelector('.log-item');
  await view.clearSounds();
  await page.locator('.btn-remove-item').first().click();
  assert.deepEqual(await view.waitToast('REMOVED FROM LOG'), { icon: '🗑️', message: 'REMOVED FROM LOG', hidden: false });
  await page.waitForFunction(() => document.querySelectorAll('.log-item').length === 2);
  assert.deepEqual(JSON.parse(await view.storage('clw_quest_log')), [twin, entry(2)]);
  assert.deepEqual(await view.sounds(), ['blip']);
  assert.equal(await view.text('#log-count'), '2 ITEMS');
});

test('overlapping redraws: only the latest draws, each entry once', async (t) => {
  const view = await harness.open(t, { storage: stored([entry(1), entry(2)]), auto: { check_files_exist: null }, waitReady: false });
  const { page } = view;
  // Start-up waits for its first redraw, so answer it.
  await view.waitForCall('check_files_exist');
  await view.answer('check_files_exist', [true, true]);
  await view.ready();

  await page.click('#btn-refresh-log');
  assert.deepEqual(await view.waitToast('VAULT RE-SCANNED'), { icon: '🔄', message: 'VAULT RE-SCANNED', hidden: false });
  await page.click('#btn-refresh-log');
  await view.waitForCall('check_files_exist', 2);
  // The later redraw answers first; the earlier answer, arriving last, must change nothing.
  await page.evaluate(async () => {
    const fake = window.__CLIPWARDEN_INTERNALS__;
    const settled = () => new Promise((done) => setTimeout(done, 0));
    const [first, second] = fake.pending.splice(0, 2);
    second.resolve([false, true]);
    await settled();
    first.resolve([true, false]);
    await settled();
  });
  assert.deepEqual((await rows(page)).map((r) => [r.title, r.missing]), [
    ['Quest 1', true],
    ['Quest 2', false],
  ]);
});

test('PURGE MISSING drops gone entries, keeps additions made meanwhile, and survives a failed check', async (t) => {
  const five = Array.from({ length: 5 }, (_, i) => entry(i + 1));
  const view = await harness.open(t, {
    storage: stored(five),
    auto: { start_download: { result: null }, fetch_video_info: { result: { title: 'Added meanwhile', uploader: '', duration: 0, view_count: 0, thumbnail: null, webpage_url: '' } } },
  });
  const { page } = view;
  await page.waitForSelector('.log-item');
  await page.fill('#url-input', 'https://youtu.be/x');
  await page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');

  // Every file present.
  await page.click('#btn-purge-missing');
  assert.equal((await view.waitToast('ALL FILES ARE PRESENT IN VAULT!')).icon, '✨');
  assert.equal(JSON.parse(await view.storage('clw_quest_log')).length, 5);

  // Two gone among five, and a download completes while the check runs.
  await view.setAuto('check_files_exist', null);
  await view.clearSounds();
  await page.click('#btn-purge-missing');
  await view.waitForCall('check_files_exist');
  await page.click('#btn-download');
  await view.emitProgress(progress({ status: 'complete', percent: 100, filename: 'new.mp4', filePath: '/vault/new.mp4' }));
  await view.waitForCall('check_files_exist', 2); // the completion's own redraw
  const [purge, redraw] = await page.evaluate(() => window.__CLIPWARDEN_INTERNALS__.pending.map((c) => c.args.paths.length));
  assert.deepEqual([purge, redraw], [5, 6]);
  await page.evaluate(() => {
    const fake = window.__CLIPWARDEN_INTERNALS__;
    fake.auto.check_files_exist = { missing: ['/vault/Quest 2.mp4', '/vault/Quest 4.mp4'] };
    fake.settle('check_files_exist', 'resolve', [true, false, true, false, true]);
    fake.settle('check_files_exist', 'resolve', [true, true, false, true, false, true]);
  });
  assert.equal((await view.waitToast('PURGED 2 DELETED QUEST(S)!')).icon, '✨');
  assert.ok((await view.sounds()).includes('blip'));
  await page.waitForFunction(() => document.querySelectorAll('.log-item').length === 4);
  assert.deepEqual(
    JSON.parse(await view.storage('clw_quest_log')).map((e) => e.title),
    ['Added meanwhile', 'Quest 1', 'Quest 3', 'Quest 5'],
  );
  assert.deepEqual((await rows(page)).map((r) => r.title), ['Added meanwhile', 'Quest 1', 'Quest 3', 'Quest 5']);

  // A failed check removes nothing and says nothing, but redraws.
  await view.setAuto('check_files_exist', null);
  await view.clearSounds();
  await page.click('#btn-purge-missing');
  await view.waitForCall('check_files_exist');
  await view.reject('check_files_exist', 'cannot check');
  await view.waitForCall('check_files_exist'); // the redraw
  assert.equal(JSON.parse(await view.storage('clw_quest_log')).length, 4);
  // (The completion's jingle may still be sounding on a slow machine.)
  assert.deepEqual((await view.sounds()).filter((s) => !s.startsWith('note:')), ['blip']);
  assert.notEqual((await view.toast()).message, 'cannot check');
});

test('CLEAR empties the log and storage', async (t) => {
  const view = await harness.open(t, { storage: stored([entry(1), entry(2)]) });
  const { page } = view;
  await page.waitForSelector('.log-item');
  await view.clearSounds();
  await page.click('#btn-clear-log');
  assert.deepEqual(await view.waitToast('QUEST LOG CLEARED!'), { icon: '🧹', message: 'QUEST LOG CLEARED!', hidden: false });
  assert.equal(await view.storage('clw_quest_log'), '[]');
  assert.equal(await view.text('#log-count'), '0 ITEMS');
  assert.equal(await page.locator('#quest-log-list > *').count(), 1);
  assert.equal(await page.locator('#empty-log-message').isVisible(), true);
  assert.deepEqual(await view.sounds(), ['blip']);
  await page.reload();
  await view.ready();
  assert.equal(await view.text('#log-count'), '0 ITEMS');
});

test('LOCATE speaks of Explorer on Windows and of the file manager elsewhere', async (t) => {
  const cases = [
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'REVEALED IN FILE MANAGER', 'Reveal in file manager'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0', 'REVEALED IN EXPLORER', 'Reveal in Windows Explorer'],
  ];
  for (const [userAgent, revealed, tooltip] of cases) {
    const view = await harness.open(t, { storage: stored([entry(1)]), userAgent, auto: { locate_file_path: { result: null } } });
    await view.page.waitForSelector('.log-item');
    assert.equal(await view.page.getAttribute('.btn-locate-item', 'title'), tooltip);
    await view.page.click('.btn-locate-item');
    assert.equal((await view.waitToast(revealed)).icon, '📁');
  }
});

test('a quest log that storage refuses is kept for this run and the user is told', async (t) => {
  const view = await harness.open(t, { storage: stored([entry(1)]), auto: { start_download: { result: null } } });
  const { page } = view;
  await page.waitForSelector('.log-item');
  // Storage filled to its quota by another key: the next write of the log is refused.
  await page.evaluate(() => {
    let chunk = 'x'.repeat(1 << 20);
    for (let i = 0; chunk.length > 0; ) {
      try {
        localStorage.setItem(`filler-${i++}`, chunk);
      } catch {
        chunk = chunk.slice(0, Math.floor(chunk.length / 2));
      }
    }
  });
  await view.emitProgress(progress({ status: 'complete', percent: 100, filename: 'new.mp4', filePath: '/vault/new.mp4' }));
  assert.deepEqual(await view.waitToast('QUEST LOG NOT SAVED: STORAGE FULL OR BLOCKED'), {
    icon: '⚠️',
    message: 'QUEST LOG NOT SAVED: STORAGE FULL OR BLOCKED',
    hidden: false,
  });
  await page.waitForFunction(() => document.querySelectorAll('.log-item').length === 2);
  assert.deepEqual(JSON.parse(await view.storage('clw_quest_log')), [entry(1)], 'the stored log is as it was');

  // With room again, the next change stores the whole log and says what it did.
  await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('filler-')).forEach((k) => localStorage.removeItem(k)));
  await page.locator('.log-item').nth(1).locator('.btn-remove-item').click();
  await view.waitToast('REMOVED FROM LOG');
  assert.deepEqual(JSON.parse(await view.storage('clw_quest_log')).map((e) => e.filePath), ['/vault/new.mp4']);
});
