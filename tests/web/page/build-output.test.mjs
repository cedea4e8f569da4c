// The front end's build output: exactly the six files the program embeds, and how they name
// each other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { distDir } from './harness.mjs';

function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((item) =>
    item.isDirectory() ? listFiles(join(dir, item.name)) : [relative(distDir, join(dir, item.name))],
  );
}

const TAG = '[0-9a-z]{8}';

test('the build writes the page, its script and style sheet, the two bridge modules and the logo', () => {
  const files = listFiles(distDir).sort();
  const patterns = [
    new RegExp(`^assets/core-${TAG}\\.js$`),
    new RegExp(`^assets/event-${TAG}\\.js$`),
    new RegExp(`^assets/index-${TAG}\\.css$`),
    new RegExp(`^assets/index-${TAG}\\.js$`),
    /^assets\/logo\.png$/,
    /^index\.html$/,
  ];
  assert.equal(files.length, patterns.length, `files: ${files.join(', ')}`);
  files.forEach((file, i) => assert.match(file, patterns[i]));

  const name = (prefix, ext = 'js') => files.find((f) => f.startsWith(`assets/${prefix}-`) && f.endsWith(`.${ext}`)).slice('assets/'.length);
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  assert.ok(html.includes(`<script type="module" crossorigin src="/assets/${name('index')}"></script>`));
  assert.ok(html.includes(`href="/assets/${name('index', 'css')}"`));

  const script = readFileSync(join(distDir, 'assets', name('index')), 'utf8');
  // The bridge modules load on demand, relative to the page script; the loader announces the
  // command module as a dependency of the event module.
  assert.ok(script.includes(`import(\`./${name('core')}\`)`) || script.includes(`import("./${name('core')}")`));
  assert.ok(script.includes(`import(\`./${name('event')}\`)`) || script.includes(`import("./${name('event')}")`));
  assert.ok(script.includes(`["assets/${name('event')}","assets/${name('core')}"]`));
  assert.ok(!script.includes('MutationObserver'), 'no module-preload polyfill');

  const events = readFileSync(join(distDir, 'assets', name('event')), 'utf8');
  assert.match(events, new RegExp(`from\\s*"\\./${name('core')}"`));
  const core = readFileSync(join(distDir, 'assets', name('core')), 'utf8');
  assert.ok(!/\bimport\b/.test(core), 'the command module imports nothing');
});
