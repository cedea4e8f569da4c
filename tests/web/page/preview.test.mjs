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
  const started = Date.now();
  await page.click('#btn-fetch');
  assert.equal(await view.text('#btn-fetch'), '⌛ SCANNING...');
  await view.waitToast('TARGET LOCKED!');
  assert.ok(Date.now() - started >= 550, 'the sample record arrives after about 600 ms');
  assert.equal(await view.hasClass('#bounty-card', 'hidden'), false);
  assert.equal(await view.text('#btn-fetch'), '🔍 INSPECT');
  assert.equal(await page.locator('#meta-thumbnail').getAttribute('src'), '/assets/logo.png');

  await page.click('#btn-download');
  assert.equal(await view.text('#quest-status-text'), 'QUEST IN PROGRESS: EQUIPPING...');
  await page.waitForFunction(() => document.getElementById('quest-status-text').textContent.startsWith('DOWNLOADING: '));
  await view.waitToast('QUEST COMPLETE! ITEM ACQUIRED!');
  assert.equal(await view.text('#quest-status-text'), 'VICTORY! ITEM SECURED IN VAULT!');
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
  await page.click('#btn-update-ytdlp');
  assert.equal(await view.text('#update-btn-text'), '⌛ UPDATING...');
  assert.equal(await page.isDisabled('#btn-update-ytdlp'), true);
  assert.equal((await view.waitToast('YT-DLP ENGINE UPDATED! (MOCK)')).icon, '✨');
  assert.equal(await view.text('#update-btn-text'), '⬆ UPDATE YT-DLP');
  assert.equal(await page.isDisabled('#btn-update-ytdlp'), false);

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
