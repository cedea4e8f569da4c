// The page opened outside the desktop shell: every flow takes its preview branch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePageHarness } from './harness.mjs';

const harness = usePageHarness();
const PREVIEW_VAULT = '~/Downloads/Clipwarden';

test('outside the shell the page starts in preview mode, quietly and without the bridge', async (t) => {
  const view = await harness.open(t, { shell: false });
  const { page } = view;
  await view.screenshot('start-preview');
  assert.equal(await page.inputValue('#save-path-input'), PREVIEW_VAULT);
  assert.equal(await view.text('#log-count'), '0 ITEMS');
  assert.equal(await page.locator('#quest-log-list > *').count(), 1);
  assert.equal(await page.locator('#empty-log-message').isVisible(), true);
  // The bridge modules are loaded only inside the shell.
  assert.deepEqual(harness.requests.filter((url) => /\/assets\/(core|event)-/.test(url)), []);
  assert.equal(await page.locator('link[rel="modulepreload"]').count(), 0);
  assert.deepEqual(view.consoleMessages, []);
  assert.deepEqual(view.pageErrors, []);
});

test('preview: inspection, a simulated download to the quest log, and the stand-in actions', async (t) => {
  const view = await harness.open(t, { shell: false });
  const { page } = view;

  await page.fill('#url-input', 'https://youtu.be/preview');
  await view.record('#btn-fetch');
  await page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  const fetchStates = await view.recorded('#btn-fetch', ['text', 'disabled']);
  assert.deepEqual(fetchStates.map(({ text, disabled }) => ({ text, disabled })), [
    { text: '🔍 INSPECT', disabled: false },
    { text: '⌛ SCANNING...', disabled: true },
    { text: '🔍 INSPECT', disabled: false },
  ]);
  const scanFor = fetchStates[2].at - fetchStates[1].at;
  assert.ok(scanFor >= 550, `the sample record arrives after about 600 ms, not ${scanFor} ms`);
  assert.equal(await view.hasClass('#bounty-card', 'hidden'), false);
  assert.equal(await page.locator('#meta-thumbnail').getAttribute('src'), '/assets/logo.png');

  // The simulated progress moves on every 350 ms, so its states are recorded as they come.
  await view.record('#quest-status-text');
  await page.click('#btn-download');
  await view.waitToast('QUEST COMPLETE! ITEM ACQUIRED!');
  assert.deepEqual((await view.recordedTexts('#quest-status-text')).slice(1), [
    'QUEST IN PROGRESS: EQUIPPING...',
    'DOWNLOADING: Preview Quest.mp4...',
    'FFMPEG: MERGING & ENCODING AUDIO...',
    'VICTORY! ITEM SECURED IN VAULT!',
  ]);
  await page.waitForSelector('.log-item');
  assert.equal(await view.text('#log-count'), '1 ITEMS');
  const [stored] = JSON.parse(await view.storage('clw_quest_log'));
  assert.equal(stored.filePath, `${PREVIEW_VAULT}/Preview Quest.mp4`);
  assert.equal(stored.title, 'PREVIEW QUEST: 8-BIT ADVENTURE THEME');
  await page.waitForFunction(() => document.getElementById('progress-section').classList.contains('hidden'));

  await page.click('.btn-play-item');
  assert.deepEqual(await view.waitToast(`PLAYING FILE: ${stored.filePath}`), {
    icon: '▶',
    message: `PLAYING FILE: ${stored.filePath}`,
    hidden: false,
  });
  await page.click('.btn-locate-item');
  assert.equal((await view.waitToast(`LOCATING: ${stored.filePath}`)).icon, '📁');

  await page.click('#btn-settings-toggle');
  await page.click('#btn-open-folder');
  assert.equal((await view.waitToast(`OPENING: ${PREVIEW_VAULT}`)).icon, '📁');
  await view.record('#btn-update-ytdlp');
  await page.click('#btn-update-ytdlp');
  assert.equal((await view.waitToast('YT-DLP ENGINE UPDATED! (MOCK)')).icon, '✨');
  const updateStates = (await view.recorded('#btn-update-ytdlp', ['text', 'disabled'])).map(({ text, disabled }) => ({ text, disabled }));
  assert.deepEqual(updateStates, [
    { text: '⬆ UPDATE YT-DLP', disabled: false },
    { text: '⌛ UPDATING...', disabled: true },
    { text: '⬆ UPDATE YT-DLP', disabled: false },
  ]);

  // BROWSE and PURGE MISSING only click.
  await view.clearSounds();
  await page.click('#btn-browse-folder');
  await page.click('#btn-purge-missing');
  await page.waitForTimeout(100);
  assert.deepEqual(await view.sounds(), ['blip', 'blip']);
  assert.equal(await view.text('#log-count'), '1 ITEMS');
  assert.equal(await page.inputValue('#save-path-input'), PREVIEW_VAULT);
  assert.deepEqual(view.pageErrors, []);
});

test('preview: ABORT hides the panel and stops the simulation', async (t) => {
  const view = await harness.open(t, { shell: false });
  const { page } = view;
  await page.fill('#url-input', 'youtube.com/watch?v=abc');
  await page.press('#url-input', 'Enter');
  await view.waitToast('TARGET LOCKED!');
  await page.click('#btn-download');
  await page.click('#btn-cancel');
  assert.equal(await view.hasClass('#progress-section', 'hidden'), true);
  assert.equal(await page.isDisabled('#btn-download'), false);
  await page.waitForTimeout(3500);
  assert.equal(await view.text('#log-count'), '0 ITEMS');
  assert.notEqual((await view.toast()).message, 'QUEST ABORTED');
});
