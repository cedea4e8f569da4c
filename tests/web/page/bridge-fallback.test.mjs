// When the bridge modules cannot be loaded inside the shell, the page falls back to the shell's
// global API object, or without one to preview mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SAMPLE_APP_INFO, progress, usePageHarness } from './harness.mjs';

const harness = usePageHarness();
const FALLBACK_WARNING = /^Importing the bridge modules failed; using the fall-back: /;

// The page's own console messages, without the browser's note about the load the test refused.
const scriptMessages = (view) => view.consoleMessages.filter((m) => !m.text.startsWith('Failed to load resource'));

test('the global object with command and event groups serves commands and progress events', async (t) => {
  const view = await harness.open(t, {
    blockBridgeModules: true,
    globalApi: 'grouped',
    auto: { fetch_video_info: { result: { title: 'Via fallback', uploader: 'u', duration: 5, view_count: 5, thumbnail: null, webpage_url: '' } }, start_download: { result: null } },
  });
  const { page } = view;
  assert.equal(await page.inputValue('#save-path-input'), SAMPLE_APP_INFO.default_download_dir);
  assert.deepEqual(scriptMessages(view).map((m) => m.type), ['warning']);
  assert.match(scriptMessages(view)[0].text, FALLBACK_WARNING);

  await page.fill('#url-input', 'https://youtu.be/abc');
  await page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  await page.click('#btn-download');
  await view.emitProgress(progress({ percent: 25, filename: 'f.mp4' }));
  assert.equal(await view.text('#quest-status-text'), 'DOWNLOADING: f.mp4...');
  assert.deepEqual(await view.commandNames(), ['get_app_info', 'plugin:event|listen', 'fetch_video_info', 'start_download']);
});

test('a flat global object gives commands but no progress subscription', async (t) => {
  const view = await harness.open(t, { blockBridgeModules: true, globalApi: 'flat', waitReady: false });
  const { page } = view;
  await page.waitForFunction(() => document.getElementById('save-path-input').value !== '');
  await page.waitForTimeout(100);
  assert.equal(await page.inputValue('#save-path-input'), SAMPLE_APP_INFO.default_download_dir);
  assert.deepEqual(await view.commandNames(), ['get_app_info']);
  assert.equal(scriptMessages(view).length, 1);
  assert.match(scriptMessages(view)[0].text, FALLBACK_WARNING);
});

test('without a global object the page runs in preview mode', async (t) => {
  const view = await harness.open(t, { blockBridgeModules: true, waitReady: false });
  const { page } = view;
  await page.waitForFunction(() => document.getElementById('save-path-input').value !== '');
  assert.equal(await page.inputValue('#save-path-input'), '~/Downloads/Clipwarden');
  await page.fill('#url-input', 'https://youtu.be/abc');
  await page.click('#btn-fetch');
  assert.equal((await view.waitToast('TARGET LOCKED!')).icon, '🎯');
  assert.equal(await view.text('#meta-title'), 'PREVIEW QUEST: 8-BIT ADVENTURE THEME');
  assert.deepEqual(await view.commandNames(), []);
  assert.equal(scriptMessages(view).length, 1);
  assert.match(scriptMessages(view)[0].text, FALLBACK_WARNING);
});
