// Link check, PASTE, INSPECT, the video card and the format chips, against the fake bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { progress, usePageHarness } from './harness.mjs';

const harness = usePageHarness();

const METADATA = {
  title: 'Retro <b>Bold</b> & "Quoted" <img src=x onerror="window.__pwned=1">',
  uploader: 'Pixel <i>Channel</i>',
  duration: 3661,
  view_count: 1_250_000,
  thumbnail: 'http://127.0.0.1:9/thumb.jpg',
  webpage_url: 'https://www.youtube.com/watch?v=abc',
};

test('INSPECT sends the trimmed link, shows the card as plain text and restores the button', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  await page.fill('#url-input', '   https://www.youtube.com/watch?v=abc  ');
  await view.clearSounds();
  await page.click('#btn-fetch');
  await view.waitForCall('fetch_video_info');
  assert.deepEqual((await view.calls('fetch_video_info')).map((c) => c.args), [{ url: 'https://www.youtube.com/watch?v=abc' }]);
  assert.equal(await view.text('#btn-fetch'), '⌛ SCANNING...');
  assert.equal(await page.isDisabled('#btn-fetch'), true);
  assert.equal(await view.hasClass('#bounty-card', 'hidden'), true);

  const thumbnail = `${harness.origin}/assets/logo.png`;
  await view.answer('fetch_video_info', { ...METADATA, thumbnail });
  assert.deepEqual(await view.waitToast('TARGET LOCKED!'), { icon: '🎯', message: 'TARGET LOCKED!', hidden: false });
  assert.equal(await view.text('#btn-fetch'), '🔍 INSPECT');
  assert.equal(await page.isDisabled('#btn-fetch'), false);
  assert.equal(await view.hasClass('#bounty-card', 'hidden'), false);
  assert.equal(await view.text('#meta-title'), METADATA.title);
  assert.equal(await page.locator('#meta-title *').count(), 0, 'no mark-up from the title');
  assert.equal(await view.text('#meta-author'), METADATA.uploader);
  assert.equal(await page.locator('#meta-author *').count(), 0);
  assert.equal(await view.text('#meta-views'), '1.3M');
  assert.equal(await view.text('#meta-duration'), '1:01:01');
  assert.equal(await page.locator('#meta-thumbnail').getAttribute('src'), thumbnail);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await view.sounds(), ['blip', 'blip']);
  await view.screenshot('video-card');
});

test('missing card values fall back to their stand-ins', async (t) => {
  const view = await harness.open(t, {
    auto: { fetch_video_info: { result: { title: '', uploader: '', duration: null, view_count: null, thumbnail: null, webpage_url: '' } } },
  });
  const { page } = view;
  await page.fill('#url-input', 'youtu.be/abc');
  await page.press('#url-input', 'Enter');
  await view.waitToast('TARGET LOCKED!');
  assert.equal(await view.text('#meta-title'), 'Untitled Video');
  assert.equal(await view.text('#meta-author'), 'Unknown Channel');
  assert.equal(await view.text('#meta-views'), '0');
  assert.equal(await view.text('#meta-duration'), '00:00');
  assert.equal(await page.locator('#meta-thumbnail').getAttribute('src'), '/assets/logo.png');
});

test('an invalid link is refused with the error sound and the focus in the field', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  for (const [text, how] of [
    ['https://m.youtube.com/watch?v=abc', 'click'],
    ['https://vimeo.com/123', 'enter'],
    ['', 'click'],
  ]) {
    await page.fill('#url-input', text);
    await view.clearSounds();
    if (how === 'click') await page.click('#btn-fetch');
    else await page.press('#url-input', 'Enter');
    assert.deepEqual(await view.waitToast('INVALID YOUTUBE LINK'), { icon: '❌', message: 'INVALID YOUTUBE LINK', hidden: false });
    assert.deepEqual(await view.sounds(), ['error']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'url-input');
    assert.equal(await page.inputValue('#url-input'), text);
    await page.locator('body').click({ position: { x: 5, y: 5 } }); // move the focus away again
  }
  assert.deepEqual(await view.calls('fetch_video_info'), []);
});

test('a failed inspection keeps the previous card and metadata', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  await page.fill('#url-input', 'https://youtu.be/first');
  await page.click('#btn-fetch');
  await view.waitForCall('fetch_video_info');
  await view.answer('fetch_video_info', { ...METADATA, title: 'First video' });
  await view.waitToast('TARGET LOCKED!');

  await view.record('#pixel-toast');
  for (const [error, message] of [
    ['ERROR: [youtube] first: Video unavailable', 'SCAN FAILED: ERROR: [youtube] first: Video unavailable'],
    ['', 'SCAN FAILED: Check connection'],
  ]) {
    await view.clearSounds();
    await page.click('#btn-fetch');
    await view.waitForCall('fetch_video_info');
    await view.reject('fetch_video_info', error);
    assert.equal((await view.waitToast(message)).icon, '❌');
    assert.deepEqual(await view.sounds(), ['blip', 'error']);
    assert.equal(await view.text('#meta-title'), 'First video');
    assert.equal(await view.text('#btn-fetch'), '🔍 INSPECT');
    assert.equal(await page.isDisabled('#btn-fetch'), false);
  }
  // The toast of a failed scan lasts 4000 ms.
  await page.waitForFunction(() => document.getElementById('pixel-toast').classList.contains('hidden'), null, { timeout: 6000 });
  const shownFor = await view.toastShownFor('SCAN FAILED: Check connection');
  assert.ok(shownFor > 3500 && shownFor < 5500, `toast shown for ${shownFor} ms`);

  // The download after the failure still uses the first, successful inspection.
  await page.click('#btn-download');
  await view.waitForCall('start_download');
  await view.answer('start_download', null);
  await view.emitProgress(progress({ status: 'complete', percent: 100, speed: '0.0 MB/s', eta: '00:00', totalBytes: '100%', filename: 'f.mp4', filePath: '/v/f.mp4' }));
  await page.waitForSelector('.log-item');
  assert.equal(await view.text('.log-item-title'), 'First video');
});

test('PASTE reads the clipboard: denied, only spaces, plain text and a link', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  await page.fill('#url-input', 'kept');

  await view.setClipboard({ denied: true });
  await view.clearSounds();
  await page.click('#btn-paste');
  assert.equal((await view.waitToast('CLIPBOARD ACCESS DENIED')).icon, '⚠️');
  assert.deepEqual(await view.sounds(), ['blip']);
  assert.equal(await page.inputValue('#url-input'), 'kept');

  // An empty clipboard changes nothing and says nothing.
  await view.setClipboard({ text: '' });
  await view.clearSounds();
  await page.click('#btn-paste');
  await page.waitForTimeout(100);
  assert.deepEqual(await view.sounds(), ['blip']);
  assert.equal(await page.inputValue('#url-input'), 'kept');
  assert.equal((await view.toast()).message, 'CLIPBOARD ACCESS DENIED');

  await view.setClipboard({ text: '   ' });
  await view.clearSounds();
  await page.click('#btn-paste');
  assert.equal((await view.waitToast('CLIPBOARD PASTED')).icon, '📋');
  assert.equal(await page.inputValue('#url-input'), '');
  assert.deepEqual(await view.sounds(), ['blip', 'insert']);

  await view.setClipboard({ text: '  https://youtu.be/pasted \n' });
  await view.clearSounds();
  await page.click('#btn-paste');
  await view.waitForCall('fetch_video_info');
  assert.equal(await page.inputValue('#url-input'), 'https://youtu.be/pasted');
  assert.deepEqual((await view.calls('fetch_video_info')).map((c) => c.args), [{ url: 'https://youtu.be/pasted' }]);
  assert.equal((await view.waitToast('CARTRIDGE INSERTED! INSPECTING...')).icon, '▶');
  assert.deepEqual(await view.sounds(), ['blip', 'insert', 'blip']);
  await view.answer('fetch_video_info', METADATA);
  await view.waitToast('TARGET LOCKED!');
});

// Starts an inspection of `link` with Enter, which works while another scan runs, and waits for
// its call.
async function inspectWithEnter(view, link) {
  await view.page.fill('#url-input', link);
  await view.page.press('#url-input', 'Enter');
  await view.page.waitForFunction(
    (url) => window.__CLIPWARDEN_INTERNALS__.pending.some((c) => c.cmd === 'fetch_video_info' && c.args.url === url),
    link,
  );
}

test('only the newest inspection changes the page; an older one answering later, either way, is dropped', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  const settle = (how, link, title) =>
    how === 'resolve' ? view.answer('fetch_video_info', { ...METADATA, title }, { url: link }) : view.reject('fetch_video_info', `ERROR: ${title} failed`, { url: link });
  let cardTitle = await view.text('#meta-title');
  let scanlines = true;
  // What the newer inspection answers first, then what the older one answers after it.
  for (const [newer, older] of [
    ['resolve', 'resolve'],
    ['resolve', 'reject'],
    ['reject', 'resolve'],
    ['reject', 'reject'],
  ]) {
    const slow = `https://youtu.be/slow-${newer}-${older}`;
    const fast = `https://youtu.be/fast-${newer}-${older}`;
    await inspectWithEnter(view, slow);
    await inspectWithEnter(view, fast);
    await settle(newer, fast, `Fast ${newer} ${older}`);
    if (newer === 'resolve') {
      await view.waitToast('TARGET LOCKED!');
      cardTitle = `Fast ${newer} ${older}`;
    } else {
      await view.waitToast(`SCAN FAILED: ERROR: Fast ${newer} ${older} failed`);
    }
    assert.equal(await view.text('#meta-title'), cardTitle);
    assert.equal(await view.text('#btn-fetch'), '🔍 INSPECT');
    assert.equal(await page.isDisabled('#btn-fetch'), false);

    await view.record('#pixel-toast');
    await view.clearSounds();
    await settle(older, slow, `Slow ${newer} ${older}`);
    // A later action of the user's own: the older answer has been handled before it.
    await page.click('#btn-crt');
    scanlines = !scanlines;
    await view.waitToast(scanlines ? 'SCANLINES ON' : 'SCANLINES OFF');
    // The toast went from the newer answer's text straight to the CRT's.
    const toasts = (await view.recordedTexts('#pixel-toast')).slice(1);
    assert.equal(toasts.length, 1, toasts.join(' | '));
    assert.match(toasts[0], /SCANLINES (ON|OFF)/);
    assert.equal(await view.text('#meta-title'), cardTitle, `${newer} then ${older}`);
    assert.equal(await view.text('#btn-fetch'), '🔍 INSPECT');
    assert.deepEqual(await view.sounds(), ['blip'], 'only the click of CRT');
  }
});

test('an older answer while the newest scan still runs leaves the card and the busy button alone', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  await inspectWithEnter(view, 'https://youtu.be/older');
  await inspectWithEnter(view, 'https://youtu.be/newer');
  await view.answer('fetch_video_info', { ...METADATA, title: 'Older' }, { url: 'https://youtu.be/older' });
  await page.click('#btn-crt');
  await view.waitToast('SCANLINES OFF');
  assert.equal(await view.hasClass('#bounty-card', 'hidden'), true);
  assert.equal(await view.text('#btn-fetch'), '⌛ SCANNING...');
  assert.equal(await page.isDisabled('#btn-fetch'), true);
  await view.answer('fetch_video_info', { ...METADATA, title: 'Newer' }, { url: 'https://youtu.be/newer' });
  await view.waitToast('TARGET LOCKED!');
  assert.equal(await view.text('#meta-title'), 'Newer');
  assert.equal(await view.text('#btn-fetch'), '🔍 INSPECT');
});

test('DOWNLOAD during an inspection fetches the link in the field and logs it under that link\'s own title', async (t) => {
  const view = await harness.open(t, { auto: { start_download: { result: null } } });
  const { page } = view;
  await inspectWithEnter(view, 'https://youtu.be/first');
  await view.answer('fetch_video_info', { ...METADATA, title: 'First video' });
  await view.waitToast('TARGET LOCKED!');

  // The card still shows the first video while the second is being inspected.
  await inspectWithEnter(view, 'https://youtu.be/second');
  await page.click('#btn-download');
  await page.waitForFunction(() => window.__CLIPWARDEN_INTERNALS__.calls.some((c) => c.cmd === 'start_download'));
  assert.equal((await view.calls('start_download'))[0].args.url, 'https://youtu.be/second');
  await view.emitProgress(progress({ status: 'complete', percent: 100, filename: 'Second video.mp4', filePath: '/v/Second video.mp4' }));
  await page.waitForFunction(() => document.querySelectorAll('.log-item').length === 1);
  assert.equal(await view.text('.log-item-title'), 'Second video.mp4', 'the file name, not the first video\'s title');

  // Once the second inspection has answered, its title is the one for its link.
  await view.answer('fetch_video_info', { ...METADATA, title: 'Second video' }, { url: 'https://youtu.be/second' });
  await page.waitForFunction(() => document.getElementById('meta-title').textContent === 'Second video');
  await page.waitForFunction(() => !document.getElementById('btn-download').disabled);
  await page.click('#btn-download');
  await page.waitForFunction(() => window.__CLIPWARDEN_INTERNALS__.calls.filter((c) => c.cmd === 'start_download').length === 2);
  await view.emitProgress(progress({ status: 'complete', percent: 100, filename: 'Second video.mp4', filePath: '/v/Second video (2).mp4' }));
  await page.waitForFunction(() => document.querySelectorAll('.log-item').length === 2);
  assert.deepEqual(
    JSON.parse(await view.storage('clw_quest_log')).map((e) => e.title),
    ['Second video', 'Second video.mp4'],
  );
});

test('format chips: one active chip, its values reach start_download', async (t) => {
  const view = await harness.open(t, { auto: { fetch_video_info: { result: METADATA } } });
  const { page } = view;
  await page.fill('#url-input', 'https://youtu.be/abc');
  await page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');

  const cases = [
    ['flac', { quality: 'audio_only', isAudio: true, format: 'flac' }],
    ['720', { quality: '720', isAudio: false, format: 'mp4' }],
    ['mp3', { quality: 'audio_only', isAudio: true, format: 'mp3' }],
    ['480', { quality: '480', isAudio: false, format: 'mp4' }],
    ['m4a', { quality: 'audio_only', isAudio: true, format: 'm4a' }],
    ['best', { quality: 'best', isAudio: false, format: 'mp4' }],
    ['best', { quality: 'best', isAudio: false, format: 'mp4' }], // the active chip again
  ];
  for (const [value, expected] of cases) {
    const chip = page.locator(`.chip-btn[data-quality="${value}"], .chip-btn[data-format="${value}"]`);
    await view.clearSounds();
    // A click on the chip's icon counts as a click on the chip.
    await chip.locator('.chip-icon').click();
    assert.deepEqual(await view.sounds(), ['blip']);
    assert.equal(await page.locator('.chip-btn.active').count(), 1);
    assert.equal(await chip.evaluate((el) => el.classList.contains('active')), true);
    await page.click('#btn-download');
    await view.waitForCall('start_download');
    const [call] = (await view.calls('start_download')).slice(-1);
    assert.deepEqual(call.args, { url: 'https://youtu.be/abc', ...expected, outputDir: '/home/player/Downloads/Clipwarden' });
    await view.reject('start_download', 'stop here');
    await view.waitToast('QUEST FAILED: stop here');
  }
  // A click in the container but outside every chip does nothing.
  await view.clearSounds();
  await page.locator('#format-chips').dispatchEvent('click');
  assert.deepEqual(await view.sounds(), []);
  assert.equal(await page.locator('.chip-btn.active').getAttribute('data-quality'), 'best');
});
