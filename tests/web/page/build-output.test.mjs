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

test('the build writes the page, its script and style sheet, the two bridge modules, the logo and the fonts', () => {
  const all = listFiles(distDir).sort();
  // The two pixel faces, one file per subset and format, named by the build like the scripts.
  const fonts = all.filter((f) => /^assets\/(press-start-2p|silkscreen)-[a-z0-9-]+-normal-[0-9a-z]{8}\.woff2?$/.test(f));
  const files = all.filter((f) => !fonts.includes(f));
  const patterns = [
    new RegExp(`^assets/core-${TAG}\\.js$`),
    new RegExp(`^assets/event-${TAG}\\.js$`),
    new RegExp(`^assets/index-${TAG}\\.css$`),
    new RegExp(`^assets/index-${TAG}\\.js$`),
    /^assets\/logo\.png$/,
    /^index\.html$/,
  ];
  // Each kind once; the order of names depends on the content tags, so it is not compared.
  assert.equal(files.length, patterns.length, `files: ${files.join(', ')}`);
  for (const pattern of patterns) assert.equal(files.filter((f) => pattern.test(f)).length, 1, `${pattern} in ${files.join(', ')}`);

  const name = (prefix, ext = 'js') => files.find((f) => f.startsWith(`assets/${prefix}-`) && f.endsWith(`.${ext}`)).slice('assets/'.length);
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  assert.ok(html.includes(`<script type="module" crossorigin src="/assets/${name('index')}"></script>`));
  assert.ok(html.includes(`href="/assets/${name('index', 'css')}"`));
  // Nothing in the head waits for another machine: no style sheet, hint or script from elsewhere.
  const head = html.slice(0, html.indexOf('</head>'));
  assert.deepEqual([...head.matchAll(/(?:href|src)="([^"]*)"/g)].map((m) => m[1]).filter((url) => !url.startsWith('/')), []);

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

  // The style sheet names every font file by its absolute path, and nothing else from outside.
  const style = readFileSync(join(distDir, 'assets', name('index', 'css')), 'utf8');
  const urls = [...style.matchAll(/url\(([^)]*)\)/g)].map((m) => m[1].replace(/^["']|["']$/g, '')).sort();
  assert.deepEqual(urls, fonts.map((f) => `/${f}`).sort());
  for (const family of ['Press Start 2P', 'Silkscreen']) {
    assert.ok(fonts.some((f) => f.startsWith(`assets/${family.toLowerCase().replaceAll(' ', '-')}-latin-400-normal-`) && f.endsWith('.woff2')), family);
  }
  assert.ok(fonts.some((f) => /^assets\/silkscreen-latin-700-normal-/.test(f)), 'Silkscreen bold');
});
