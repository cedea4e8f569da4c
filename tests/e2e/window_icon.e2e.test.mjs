// The real window under Xvfb carries the default window icon: the 16 x 16 television of the
// artwork, as the window manager reads it from the window's _NET_WM_ICON property.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { programFolders, until, windowsTitled } from './driver.mjs';

// The icon property of an X11 window as numbers: width, height, then one ARGB value a pixel.
// Empty when the window has none, or is already gone (windows come and go while GTK starts).
function iconProperty(windowId) {
  let text;
  try {
    text = execFileSync('xprop', ['-id', windowId, '-notype', '-f', '_NET_WM_ICON', '32c', ' = $0+\n', '_NET_WM_ICON'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return [];
  }
  const values = text.split('=')[1];
  return values ? values.split(',').map((value) => Number(value.trim())) : [];
}

// The ids of the windows titled `title`; none when a window vanished while they were listed.
function windowIds(title) {
  try {
    return windowsTitled(title).map((line) => line.trim().split(/\s+/)[0]);
  } catch {
    return [];
  }
}

function expectedProperty() {
  const rgba = readFileSync('app/icons/window-icon-16.rgba');
  const pixels = [];
  for (let i = 0; i < rgba.length; i += 4) {
    pixels.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
  }
  return [16, 16, ...pixels];
}

test('the window Clipwarden carries the 16 px television as its icon', async () => {
  const binary = process.env.CLIPWARDEN_BINARY;
  assert.ok(binary, 'CLIPWARDEN_BINARY names the program');
  const work = mkdtempSync(join(tmpdir(), 'clw-icon-'));
  const program = spawn(binary, [], {
    env: { ...process.env, ...programFolders(work) },
    stdio: 'ignore',
  });
  try {
    // On a busy machine the window can take tens of seconds to come.
    const icons = await until('a window titled Clipwarden with an icon', () => {
      assert.equal(program.exitCode, null, 'the program runs');
      const found = windowIds('Clipwarden').map(iconProperty).filter((values) => values.length > 0);
      return found.length > 0 && found;
    });
    assert.equal(icons.length, 1, 'one window titled Clipwarden with an icon');
    assert.deepEqual(icons[0], expectedProperty());
  } finally {
    program.kill('SIGTERM');
    await new Promise((resolve) => (program.exitCode !== null || program.signalCode !== null ? resolve() : program.once('exit', resolve)));
    rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
