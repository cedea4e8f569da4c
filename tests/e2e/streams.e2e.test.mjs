// Links and networks that serve badly, in the real window under Xvfb with the real yt-dlp: a
// wrapper first on the program's search path maps YouTube links onto a loopback site. A list link
// is refused at INSPECT and again at DOWNLOAD, and none of its videos is fetched; a connection
// that drops on every try fails the quest and the status line says why.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { isHidden, readText as text, startProgramWithTools, until, waitForText } from './driver.mjs';
import { writeLinkMappingYtdlp } from './video-site.mjs';

const LIST_REFUSAL =
  'This link leads to a list of videos (a playlist, a channel or search results), not to one video: ' +
  'open the video you want and use its own link';
// What a dropping connection sends of each answer before it closes.
const DROP_AFTER_BYTES = 1024;

let work;
let server;
let origin;
let clip;
let program;
let vault;
const requests = [];

// "/watch": a page of one video (its JSON-LD names "/clip.mp4"); "/list": a page of two videos,
// which yt-dlp reads as a list; "/drop.mp4": the clip's whole length declared, the connection
// dropped after its first kilobyte, on every try.
function startSite() {
  const watchPage = () => `<!DOCTYPE html><html><head><meta charset="utf-8"><title>watch</title>
<script type="application/ld+json">${JSON.stringify({
    '@context': 'https://schema.org', '@type': 'VideoObject', name: 'Stream Quest', uploadDate: '2024-01-02',
    contentUrl: `${origin}/clip.mp4`, encodingFormat: 'video/mp4',
  })}</script></head><body></body></html>`;
  const listPage = '<!DOCTYPE html><html><head><title>Quest Mix</title></head><body>' +
    '<video src="/first.mp4"></video><video src="/second.mp4"></video></body></html>';
  return new Promise((ready) => {
    server = createServer((request, response) => {
      const path = new URL(request.url, 'http://x').pathname;
      requests.push(path);
      if (path === '/watch') {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(watchPage());
      } else if (path === '/list') {
        response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(listPage);
      } else if (['/clip.mp4', '/first.mp4', '/second.mp4'].includes(path)) {
        response.writeHead(200, { 'content-type': 'video/mp4', 'content-length': clip.length }).end(clip);
      } else if (path === '/drop.mp4') {
        const range = /^bytes=(\d+)-/.exec(request.headers.range ?? '');
        const start = range ? Number(range[1]) : 0;
        const headers = { 'content-type': 'video/mp4', 'content-length': clip.length - start, 'accept-ranges': 'bytes' };
        if (range) headers['content-range'] = `bytes ${start}-${clip.length - 1}/${clip.length}`;
        response.writeHead(range ? 206 : 200, headers);
        response.write(clip.subarray(start, start + DROP_AFTER_BYTES), () => response.destroy());
      } else {
        response.writeHead(404).end();
      }
    });
    server.listen(0, '127.0.0.1', () => {
      origin = `http://127.0.0.1:${server.address().port}`;
      ready();
    });
  });
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'clw-e2e-streams-'));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-nostdin', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25',
    '-t', '4', '-c:v', 'libx264', '-preset', 'ultrafast', join(work, 'clip.mp4')]);
  clip = readFileSync(join(work, 'clip.mp4'));
  await startSite();

  const wrapperDir = join(work, 'wrapper-bin');
  writeLinkMappingYtdlp(wrapperDir, [
    ['*youtube.com/playlist*|*youtube.com/@*', `${origin}/list`],
    ['*youtu.be/drop*', `${origin}/drop.mp4`],
    ['*youtube.com/*|*youtu.be/*', `${origin}/watch`],
  ]);
  ({ program, vault } = await startProgramWithTools(work, wrapperDir));
});

after(async () => {
  await program?.stop();
  server?.closeAllConnections();
  await new Promise((done) => (server ? server.close(done) : done()));
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
});

async function enterLink(driver, link, keys = '') {
  const field = await driver.findElement(By.id('url-input'));
  await field.clear();
  await field.sendKeys(link + keys);
}

// A toast may lie over the buttons: the next click waits until it has gone.
function toastGone(driver) {
  return until('the toast to hide', () => isHidden(driver, '#pixel-toast'), 15000);
}

// Inspects `link` with the Enter key; the toast that answers.
async function inspect(driver, link, answer) {
  await enterLink(driver, link, Key.ENTER);
  await waitForText(driver, '#toast-message', answer, 60000);
  await toastGone(driver);
}

async function inspectVideo(driver) {
  await inspect(driver, 'https://www.youtube.com/watch?v=Stream00001', 'TARGET LOCKED!');
  assert.equal(await text(driver, '#meta-title'), 'Stream Quest');
}

// Starts a download of `link` (typed after the inspection) and waits for the quest to fail.
async function downloadFails(driver, link) {
  await enterLink(driver, link);
  await driver.findElement(By.id('btn-download')).click();
  const status = await until('the quest to fail', async () => {
    const shown = await text(driver, '#quest-status-text');
    return shown.startsWith('QUEST FAILED: ') && shown;
  }, 120000);
  assert.equal(await driver.findElement(By.id('btn-download')).isEnabled(), true);
  return status;
}

const vaultFiles = () => (existsSync(vault) ? readdirSync(vault, { recursive: true }) : []);

test('a list link is refused at INSPECT and at DOWNLOAD, and none of its videos is fetched', async () => {
  const { driver } = program;
  for (const link of ['https://www.youtube.com/playlist?list=PLquest', 'https://www.youtube.com/@PixelChannel']) {
    await inspect(driver, link, `SCAN FAILED: ${LIST_REFUSAL}`);
    assert.equal(await isHidden(driver, '#bounty-card'), true, 'no card for a list');
  }

  await inspectVideo(driver);
  const status = await downloadFails(driver, 'https://www.youtube.com/playlist?list=PLquest');
  assert.equal(status, `QUEST FAILED: ${LIST_REFUSAL}`);
  assert.ok(requests.includes('/list'));
  assert.ok(!requests.includes('/first.mp4') && !requests.includes('/second.mp4'), `fetched: ${requests.join(' ')}`);
  assert.deepEqual(vaultFiles(), []);
  assert.equal(await text(driver, '#log-count'), '0 ITEMS');
});

test('a connection that drops on every try fails the quest, and the status line says why', async () => {
  const { driver } = program;
  await inspectVideo(driver);
  const status = await downloadFails(driver, 'https://youtu.be/drop');
  assert.match(status, /^QUEST FAILED: ERROR: \[download\] Got error: .+\. Giving up after 10 retries$/);
  assert.ok(requests.filter((path) => path === '/drop.mp4').length > 10, 'yt-dlp tried again and again');
  assert.deepEqual(vaultFiles(), []);
  assert.equal(await text(driver, '#log-count'), '0 ITEMS');
});
