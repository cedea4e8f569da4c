// The header toggles, the settings drawer, the vault and the engines, against the fake bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SAMPLE_APP_INFO, usePageHarness } from './harness.mjs';

const harness = usePageHarness();

async function badges(page) {
  return page.evaluate(() =>
    ['ytdlp', 'ffmpeg'].map((tool) => [
      document.getElementById(`text-${tool}`).textContent,
      document.querySelector(`#badge-${tool} .badge-dot`).className,
    ]),
  );
}

async function header(page) {
  return page.evaluate(() => ({
    sfxIcon: document.getElementById('sfx-icon').textContent,
    sfxLabel: document.querySelector('#btn-sfx .btn-label').textContent,
    crtLabel: document.querySelector('#btn-crt .btn-label').textContent,
    scanlines: document.body.classList.contains('scanlines-on'),
  }));
}

test('GEAR opens and closes the drawer, CLOSE closes it; neither asks the backend', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  const before = (await view.calls()).length;
  await view.clearSounds();
  await page.click('#btn-settings-toggle');
  assert.equal(await view.hasClass('#settings-panel', 'hidden'), false);
  await view.screenshot('drawer-open');
  await page.click('#btn-settings-toggle');
  assert.equal(await view.hasClass('#settings-panel', 'hidden'), true);
  await page.click('#btn-settings-toggle');
  await page.click('#btn-close-settings');
  assert.equal(await view.hasClass('#settings-panel', 'hidden'), true);
  assert.deepEqual(await view.sounds(), ['blip', 'blip', 'blip', 'blip']);
  assert.equal((await view.calls()).length, before);
});

test('tool status: versions, missing engines with red dots, default and stored vaults', async (t) => {
  const cases = [
    [{}, SAMPLE_APP_INFO, SAMPLE_APP_INFO.default_download_dir, [['yt-dlp: 2026.11.30', 'badge-dot dot-green'], ['ffmpeg: READY', 'badge-dot dot-green']]],
    [{ clw_download_dir: '' }, { ...SAMPLE_APP_INFO, ytdlp_ready: false, ffmpeg_ready: false }, SAMPLE_APP_INFO.default_download_dir, [['yt-dlp: MISSING', 'badge-dot dot-red'], ['ffmpeg: MISSING', 'badge-dot dot-red']]],
    [{ clw_download_dir: '/media/usb/vault' }, { ...SAMPLE_APP_INFO, ytdlp_version: 'unknown', ffmpeg_ready: false }, '/media/usb/vault', [['yt-dlp: unknown', 'badge-dot dot-green'], ['ffmpeg: MISSING', 'badge-dot dot-red']]],
  ];
  for (const [storage, info, vault, expected] of cases) {
    const view = await harness.open(t, { storage, auto: { get_app_info: { result: info } } });
    assert.deepEqual((await view.calls('get_app_info')).map((c) => c.args), [{}]);
    assert.equal(await view.page.inputValue('#save-path-input'), vault);
    assert.deepEqual(await badges(view.page), expected);
    await view.page.close();
  }
});

test('before get_app_info answers the page works with an empty vault; a failure only reaches the console', async (t) => {
  const view = await harness.open(t, { auto: { get_app_info: null }, waitReady: false });
  const { page } = view;
  await view.waitForCall('get_app_info');
  // Handlers already work.
  await page.click('#btn-settings-toggle');
  assert.equal(await view.hasClass('#settings-panel', 'hidden'), false);
  assert.equal(await page.inputValue('#save-path-input'), '');
  await view.reject('get_app_info', 'where failed');
  await view.ready();
  assert.equal(await page.inputValue('#save-path-input'), '');
  assert.deepEqual(await badges(page), [['yt-dlp: READY', 'badge-dot dot-green'], ['ffmpeg: READY', 'badge-dot dot-green']]);
  assert.deepEqual(view.consoleMessages.map((m) => [m.type, m.text]), [['error', 'get_app_info error: where failed']]);
  assert.equal((await view.toast()).hidden, true);
});

test('BROWSE: cancelled changes nothing, a pick is kept, shown after a reload and used for downloads', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  await page.click('#btn-settings-toggle');

  for (const cancelled of [null, '']) {
    await view.clearSounds();
    await page.click('#btn-browse-folder');
    await view.waitForCall('pick_download_folder');
    await view.answer('pick_download_folder', cancelled);
    await page.waitForTimeout(50);
    assert.equal(await page.inputValue('#save-path-input'), SAMPLE_APP_INFO.default_download_dir);
    assert.equal((await view.toast()).hidden, true);
    assert.equal(await view.storage('clw_download_dir'), null);
    assert.deepEqual(await view.sounds(), ['blip']);
  }

  await page.click('#btn-browse-folder');
  await view.waitForCall('pick_download_folder');
  await view.reject('pick_download_folder', 'dialog failed');
  assert.equal((await view.waitToast('FOLDER PICKER ERROR: dialog failed')).icon, '❌');
  assert.equal(await view.storage('clw_download_dir'), null);

  await page.click('#btn-browse-folder');
  await view.waitForCall('pick_download_folder');
  await view.reject('pick_download_folder', '');
  assert.equal((await view.waitToast('FOLDER PICKER ERROR')).icon, '❌');
  assert.equal(await view.storage('clw_download_dir'), null);

  await page.click('#btn-browse-folder');
  await view.waitForCall('pick_download_folder');
  await view.answer('pick_download_folder', '/srv/my vault');
  assert.equal((await view.waitToast('VAULT PATH UPDATED!')).icon, '📁');
  assert.equal(await page.inputValue('#save-path-input'), '/srv/my vault');
  assert.equal(await view.storage('clw_download_dir'), '/srv/my vault');
  assert.deepEqual((await view.calls('pick_download_folder')).map((c) => c.args), [{}, {}, {}, {}, {}]);

  await page.reload();
  await view.ready();
  assert.equal(await page.inputValue('#save-path-input'), '/srv/my vault');
  await view.setAuto('fetch_video_info', { result: { title: 't', uploader: 'u', duration: 1, view_count: 1, thumbnail: null, webpage_url: '' } });
  await page.fill('#url-input', 'https://youtu.be/abc');
  await page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  assert.equal((await view.calls('start_download'))[0].args.outputDir, '/srv/my vault');
});

test('OPEN opens the vault; a failure shows a fixed text without the error sound', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  await page.click('#btn-settings-toggle');
  await view.clearSounds();
  await page.click('#btn-open-folder');
  await view.waitForCall('open_folder_path');
  assert.deepEqual((await view.calls('open_folder_path')).map((c) => c.args), [{ path: SAMPLE_APP_INFO.default_download_dir }]);
  await view.answer('open_folder_path', null);
  await page.waitForTimeout(50);
  assert.equal((await view.toast()).hidden, true);

  await page.click('#btn-open-folder');
  await view.waitForCall('open_folder_path');
  await view.reject('open_folder_path', 'Permission denied');
  assert.equal((await view.waitToast('COULD NOT OPEN FOLDER')).icon, '❌');
  assert.deepEqual(await view.sounds(), ['blip', 'blip']);
});

test('a long vault path shows its end, the folder\'s own name: in the opened drawer, after BROWSE and in a narrower window', async (t) => {
  const deep = `/home/player/${'a-folder-with-a-long-name/'.repeat(8)}`;
  const view = await harness.open(t, { viewport: { width: 740, height: 560 }, storage: { clw_download_dir: `${deep}Stored Vault` } });
  const { page } = view;
  // The field's end is in sight when it is scrolled as far as it goes.
  const end = () =>
    page.$eval('#save-path-input', (field) => ({
      cut: field.scrollWidth > field.clientWidth,
      atEnd: Math.abs(field.scrollLeft + field.clientWidth - field.scrollWidth) <= 1,
    }));
  await page.click('#btn-settings-toggle');
  await page.waitForFunction(() => document.getElementById('save-path-input').scrollLeft > 0);
  assert.deepEqual(await end(), { cut: true, atEnd: true });
  await view.screenshot('vault-path-end', { fullPage: false });

  await page.click('#btn-browse-folder');
  await view.waitForCall('pick_download_folder');
  await view.answer('pick_download_folder', `${deep}Picked Vault`);
  await view.waitToast('VAULT PATH UPDATED!');
  assert.deepEqual(await end(), { cut: true, atEnd: true });

  await page.setViewportSize({ width: 600, height: 560 });
  await page.waitForFunction(() => {
    const field = document.getElementById('save-path-input');
    return Math.abs(field.scrollLeft + field.clientWidth - field.scrollWidth) <= 1;
  });
  assert.deepEqual(await end(), { cut: true, atEnd: true });
});

test('UPDATE: busy while it runs, then the answer, the default text or the failure', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  await page.click('#btn-settings-toggle');
  const cases = [
    ['resolve', 'Updated yt-dlp to 2026.12.01', 'Updated yt-dlp to 2026.12.01', ['blip', 'note:523.25', 'note:659.25', 'note:783.99', 'note:1046.5']],
    ['resolve', '', 'YT-DLP IS UP TO DATE!', ['blip', 'note:523.25', 'note:659.25', 'note:783.99', 'note:1046.5']],
    ['reject', 'ERROR: <b>no network</b>', 'UPDATE FAILED: ERROR: <b>no network</b>', ['blip', 'error']],
    // yt-dlp's two outputs joined by ": ": the separator starts no line, and the cause leads.
    ['reject', ': ERROR: Unable to write to the executable\n', 'UPDATE FAILED: ERROR: Unable to write to the executable', ['blip', 'error']],
    [
      'reject',
      'Current version: 2026.01.01\nLatest version: 2026.11.30\n: ERROR: You installed yt-dlp with a package manager\n',
      'UPDATE FAILED: ERROR: You installed yt-dlp with a package manager\nCurrent version: 2026.01.01\nLatest version: 2026.11.30',
      ['blip', 'error'],
    ],
  ];
  for (const [how, answer, message, sounds] of cases) {
    const infoCalls = (await view.calls('get_app_info')).length;
    const updates = (await view.calls('update_ytdlp')).length;
    await view.clearSounds();
    await page.click('#btn-update-ytdlp');
    await view.waitForCall('update_ytdlp');
    assert.equal(await view.text('#update-btn-text'), '⌛ UPDATING...');
    assert.equal(await page.isDisabled('#btn-update-ytdlp'), true);
    // A second press while the update runs does nothing.
    await page.locator('#btn-update-ytdlp').click({ force: true });
    assert.equal((await view.calls('update_ytdlp')).length, updates + 1);
    if (how === 'resolve') {
      await view.setAuto('get_app_info', { result: { ...SAMPLE_APP_INFO, ytdlp_version: '2026.12.01' } });
      await view.answer('update_ytdlp', answer);
    } else {
      await view.reject('update_ytdlp', answer);
    }
    const shown = await view.waitToast(message);
    assert.equal(shown.icon, how === 'resolve' ? '✨' : '❌');
    assert.equal(await view.text('#update-btn-text'), '⬆ UPDATE YT-DLP');
    assert.equal(await page.isDisabled('#btn-update-ytdlp'), false);
    await view.waitSounds(sounds.length);
    assert.deepEqual(await view.sounds(), sounds);
    // A successful update refreshes the badge.
    assert.equal((await view.calls('get_app_info')).length, infoCalls + (how === 'resolve' ? 1 : 0));
    if (how === 'resolve') assert.equal(await view.text('#text-ytdlp'), 'yt-dlp: 2026.12.01');
  }
});

test('SFX and CRT toggles: labels, toasts, sounds and their keys across a reload', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  assert.deepEqual(await header(page), { sfxIcon: '🔊', sfxLabel: 'SFX: ON', crtLabel: 'CRT: ON', scanlines: true });

  await view.clearSounds();
  await page.click('#btn-sfx');
  assert.deepEqual(await view.waitToast('SOUND MUTED'), { icon: '🔇', message: 'SOUND MUTED', hidden: false });
  assert.equal(await view.storage('clw_sfx'), 'false');
  await page.click('#btn-crt');
  assert.deepEqual(await view.waitToast('SCANLINES OFF'), { icon: '📺', message: 'SCANLINES OFF', hidden: false });
  assert.equal(await view.storage('clw_crt'), 'false');
  assert.deepEqual(await header(page), { sfxIcon: '🔇', sfxLabel: 'SFX: OFF', crtLabel: 'CRT: OFF', scanlines: false });
  assert.deepEqual(await view.sounds(), [], 'muted: not even the CRT click sounds');

  await page.reload();
  await view.ready();
  assert.deepEqual(await header(page), { sfxIcon: '🔇', sfxLabel: 'SFX: OFF', crtLabel: 'CRT: OFF', scanlines: false });
  // Muted from the start: no audio context at all.
  await page.click('#btn-settings-toggle');
  assert.equal(await page.evaluate(() => window.__audioContexts ?? 0), 0);

  await page.click('#btn-sfx');
  assert.deepEqual(await view.waitToast('CHIPTUNES ENABLED'), { icon: '🔊', message: 'CHIPTUNES ENABLED', hidden: false });
  assert.deepEqual(await view.sounds(), ['blip']);
  await page.click('#btn-crt');
  assert.deepEqual(await view.waitToast('SCANLINES ON'), { icon: '📺', message: 'SCANLINES ON', hidden: false });
  assert.deepEqual(await view.sounds(), ['blip', 'blip']);
  assert.equal(await view.storage('clw_sfx'), 'true');
  assert.equal(await view.storage('clw_crt'), 'true');
  assert.deepEqual(await header(page), { sfxIcon: '🔊', sfxLabel: 'SFX: ON', crtLabel: 'CRT: ON', scanlines: true });
});

test('only the exact text "false" switches sound or scan lines off at start', async (t) => {
  for (const value of ['FALSE', '0', '', 'no']) {
    const view = await harness.open(t, { storage: { clw_sfx: value, clw_crt: value } });
    assert.deepEqual(await header(view.page), { sfxIcon: '🔊', sfxLabel: 'SFX: ON', crtLabel: 'CRT: ON', scanlines: true });
    await view.page.close();
  }
});

test('a new toast replaces the one on show and its own duration counts', async (t) => {
  const view = await harness.open(t, { auto: { start_download: { error: 'first' } } });
  const { page } = view;
  // A 5000 ms toast, then 1 s later a default one: the second hides 3200 ms after its call.
  await page.evaluate(() => document.getElementById('btn-download').click()); // "PLEASE INSPECT A LINK FIRST", 3200 ms
  await page.fill('#url-input', 'https://youtu.be/x');
  await page.evaluate(() => document.getElementById('btn-download').click()); // refused start: 5000 ms
  await view.waitToast('QUEST FAILED: first');
  await page.waitForTimeout(1000);
  await view.record('#pixel-toast');
  await page.click('#btn-crt');
  assert.deepEqual(await view.waitToast('SCANLINES OFF'), { icon: '📺', message: 'SCANLINES OFF', hidden: false });
  await page.waitForFunction(() => document.getElementById('pixel-toast').classList.contains('hidden'), null, { timeout: 6000 });
  const shownFor = await view.toastShownFor('SCANLINES OFF');
  assert.ok(shownFor > 2900 && shownFor < 4500, `shown for ${shownFor} ms`);
});
