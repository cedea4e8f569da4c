// How the real program paints under Xvfb, whose GL is Mesa's software rasterizer (no GPU): it
// chooses, by itself, to paint the page without GL compositing, so no compositor thread and no
// software-GL thread runs in its web process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { startProgram, pageLoaded, descendants, until } from './driver.mjs';

const comm = (path) => readFileSync(path, 'utf8').trim();

// The names of the threads of every web process below `pid` (none while it has none).
function webProcessThreads(pid) {
  const threads = [];
  for (const child of descendants(pid).slice(1)) {
    try {
      if (comm(`/proc/${child}/comm`) !== 'WebKitWebProces') continue;
      threads.push(readdirSync(`/proc/${child}/task`).map((task) => comm(`/proc/${child}/task/${task}/comm`)));
    } catch {}  // a process that ended meanwhile
  }
  return threads;
}

test('on a display whose GL is software the page is painted without GL compositing', async () => {
  const program = await startProgram();
  try {
    await pageLoaded(program.driver);
    // The page has been painted once it has run its start-up; its web process is then complete.
    await program.driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
    const threads = await until('the web process', () => webProcessThreads(program.pid()).find((names) => names.length));
    // The engine's compositor (its name cut to the kernel's 15 characters), its GPU painters and
    // Mesa's llvmpipe rasterizer threads run only when the page is composited with GL.
    const glThreads = threads.filter((name) => /Compositor|SkiaGPUWorker|llvmpipe/.test(name));
    assert.deepEqual(glThreads, [], `web process threads: ${threads.join(', ')}`);
    assert.ok(threads.length > 1, 'the web process was found with its threads');
  } finally {
    await program.stop();
  }
});
