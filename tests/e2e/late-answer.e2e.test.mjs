// Answers that come long after the page's last message. WebKit replaces the script context it
// keeps for replies after ten seconds without messages; answers given as script values of the
// context their message came in were then values of a dropped context, and WebKit's allocator
// aborted the program now and then on a busy machine. Answers are texts now. Each call here is
// answered after a quiet spell longer than those ten seconds (a yt-dlp that takes that long), while
// the page sends nothing; then the channel is worked hard, so that a damaged heap would show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startWithSlowYtdlp } from './slow-ytdlp-program.mjs';
import { VIDEO } from './video-site.mjs';

const QUIET_SECONDS = 14;

let running;
let program;

before(async () => {
  running = await startWithSlowYtdlp('clw-e2e-late-answer-', QUIET_SECONDS, 300000);
  program = running.program;
});

after(async () => {
  program = null;
  await running?.stop();
});

test('inspections answered after a quiet spell arrive whole, and the channel and the program stay sound after them', async () => {
  const { driver } = program;
  for (let round = 0; round < 3; round++) {
    const result = await driver.executeAsyncScript(`const [url, done] = arguments;
      const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
      (async () => {
        const inspected = await invoke('fetch_video_info', { url });
        // Then many calls with long answers at once, and the garbage they leave.
        const answers = await Promise.all(Array.from({ length: 2000 }, () => invoke('plugin:app|version')));
        done({ title: inspected.title, versions: new Set(answers).size, calls: answers.length });
      })().catch((error) => done({ error: String(error) }));`, 'https://www.youtube.com/watch?v=Xk3vPixel01');
    assert.deepEqual(result, { title: VIDEO.title, versions: 1, calls: 2000 }, `round ${round}`);
    assert.equal(program.exitCode(), null, `the program is still running after round ${round}`);
  }
});
