// The page's mark-up and retro look as Chromium renders them: the starting state before the page
// script runs, pressed and hovered buttons, the toast over the scan lines, the stepped progress
// bar, the two endless animations, long texts, a narrow window, and what can be selected or dragged.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { entry, progress, usePageHarness } from './harness.mjs';

const harness = usePageHarness();

const METADATA = { title: 'Chiptune', uploader: 'Wardy', duration: 213, view_count: 999, thumbnail: null, webpage_url: '' };

async function inspected(t, metadata = METADATA, options = {}) {
  const auto = { fetch_video_info: { result: metadata }, start_download: { result: null }, ...options.auto };
  const view = await harness.open(t, { ...options, auto });
  await view.page.fill('#url-input', 'https://youtu.be/abc');
  await view.page.click('#btn-fetch');
  await view.waitToast('TARGET LOCKED!');
  return view;
}

test('before the page script runs: panels and toast hidden, scan lines on, first chip active, engines READY', async (t) => {
  const view = await harness.open(t, { shell: false, waitReady: false, blockPageScript: true });
  const { page } = view;
  await page.waitForLoadState('load');
  const state = await page.evaluate(() => {
    const style = (id) => getComputedStyle(document.getElementById(id));
    return {
      panels: ['settings-panel', 'bounty-card', 'progress-section'].map((id) => style(id).display),
      toast: [style('pixel-toast').opacity, style('pixel-toast').pointerEvents, document.getElementById('toast-message').textContent],
      // How dark a scan line is: the overlay's opacity times the alpha of the lines' black.
      scanlines: [
        document.body.classList.contains('scanlines-on'),
        Number(style('crt-overlay').opacity) * Number(/rgba\(0, 0, 0, ([\d.]+)\)/.exec(style('crt-overlay').backgroundImage)?.[1]),
      ],
      activeChips: [...document.querySelectorAll('.chip-btn.active')].map((chip) => chip.dataset.quality),
      badges: ['ytdlp', 'ffmpeg'].map((tool) => [
        document.getElementById(`text-${tool}`).textContent,
        document.querySelector(`#badge-${tool} .badge-dot`).className,
      ]),
      log: [document.getElementById('log-count').textContent, [...document.getElementById('quest-log-list').children].map((c) => c.id)],
      vault: [document.getElementById('save-path-input').value, document.getElementById('save-path-input').readOnly],
    };
  });
  assert.deepEqual(state, {
    panels: ['none', 'none', 'none'],
    // The stand-by text of the toast is there but never seen.
    toast: ['0', 'none', 'Message text'],
    scanlines: [true, 0.06],  // black at 40 % through an overlay at 15 %
    activeChips: ['best'],
    badges: [
      ['yt-dlp: READY', 'badge-dot dot-green'],
      ['ffmpeg: READY', 'badge-dot dot-green'],
    ],
    log: ['0 ITEMS', ['empty-log-message']],
    vault: ['', true],
  });
});

test('once the script has run, the head has gained only the two preload hints of the bridge modules', async (t) => {
  const view = await harness.open(t);
  const hints = await view.page.$$eval('link[rel="modulepreload"]', (links) => links.map((l) => new URL(l.href).pathname).sort());
  assert.equal(hints.length, 2);
  assert.match(hints[0], /^\/assets\/core-[0-9a-z]{8}\.js$/);
  assert.match(hints[1], /^\/assets\/event-[0-9a-z]{8}\.js$/);
});

test('buttons sink into their shadows when pressed; dark buttons and the active chip keep their colours', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  const bevelEdge = 'rgb(189, 176, 149) 1px 1px 0px 0px inset';
  const cases = [
    ['red', '#btn-fetch', 'matrix(1, 0, 0, 1, 3, 3)', 'none'],
    ['gold', '#btn-paste', 'matrix(1, 0, 0, 1, 3, 3)', 'none'],
    ['plain', '#btn-refresh-log', 'matrix(1, 0, 0, 1, 2, 2)', bevelEdge],
    ['dark', '#btn-clear-log', 'matrix(1, 0, 0, 1, 2, 2)', bevelEdge],
  ];
  for (const [kind, selector, transform, shadow] of cases) {
    const box = await page.locator(selector).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(120); // past the 0.05 s transition
    const pressed = await page.$eval(selector, (el) => [getComputedStyle(el).transform, getComputedStyle(el).boxShadow]);
    await page.mouse.up();
    assert.deepEqual(pressed, [transform, shadow], kind);
  }

  const hovered = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    await page.mouse.move(box.x + 3, box.y + 3);
    return page.$eval(selector, (el) => getComputedStyle(el).backgroundColor);
  };
  assert.equal(await hovered('#btn-clear-log'), 'rgb(90, 74, 66)');
  assert.equal(await hovered('.chip-btn.active'), 'rgb(58, 134, 255)');
  assert.equal(await hovered('.chip-btn[data-quality="720"]'), 'rgb(232, 220, 192)');
});

test('a disabled button looks exactly like an enabled one', async (t) => {
  const view = await inspected(t);
  const looks = await view.page.evaluate(() => {
    const look = (el) => {
      const s = getComputedStyle(el);
      return [s.color, s.backgroundColor, s.borderTopColor, s.boxShadow, s.textShadow, s.opacity, s.cursor].join(' | ');
    };
    return ['btn-fetch', 'btn-download', 'btn-update-ytdlp'].map((id) => {
      const button = document.getElementById(id);
      const enabled = look(button);
      button.disabled = true;
      const disabled = look(button);
      button.disabled = false;
      return [id, enabled, disabled];
    });
  });
  for (const [id, enabled, disabled] of looks) assert.equal(disabled, enabled, id);
});

test('the toast shows above the scan lines and takes no click, shown or hidden', async (t) => {
  const view = await harness.open(t);
  const { page } = view;
  await page.click('#btn-refresh-log');
  await view.waitToast('VAULT RE-SCANNED');
  await page.waitForTimeout(250); // past the 0.2 s fade
  const box = await page.locator('#pixel-toast').boundingBox();
  const centre = [box.x + box.width / 2, box.y + box.height / 2];
  const topmost = ([x, y]) => page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.closest('#pixel-toast, #crt-overlay')?.id ?? null, [x, y]);
  assert.equal(await topmost(centre), null, 'a shown toast takes no clicks');
  // Hit testing follows the stacking order once both layers accept the pointer.
  const hit = await page.addStyleTag({ content: '.crt-overlay, .pixel-toast { pointer-events: auto !important; }' });
  assert.equal(await topmost(centre), 'pixel-toast');
  assert.equal(await topmost([box.x + box.width / 2, box.y - 40]), 'crt-overlay');
  await hit.evaluate((el) => el.remove());

  await page.evaluate(() => document.getElementById('pixel-toast').classList.add('hidden'));
  await page.waitForTimeout(250);
  assert.equal(await topmost(centre), null, 'a hidden toast takes no clicks');
  const hidden = await page.$eval('#pixel-toast', (el) => [getComputedStyle(el).opacity, new DOMMatrix(getComputedStyle(el).transform).f]);
  assert.deepEqual(hidden, ['0', 12]);
});

test('the progress bar moves in 20 steps within 0.25 s, its stripes covering only the fill', async (t) => {
  const view = await inspected(t);
  const { page } = view;
  await page.click('#btn-download');
  // The panel has been drawn at 0 % before the event arrives, so the width has somewhere to move from.
  await page.$eval('#xp-bar-fill', (fill) => getComputedStyle(fill).width);
  // The transition from 0 % to 100 %, paused and looked at along its course. It is caught in the
  // same task as the event that starts it: a busy machine may take longer than its 0.25 s to come
  // back for it.
  const samples = await page.evaluate((payload) => {
    window.__CLIPWARDEN_INTERNALS__.emit('download-progress', payload);
    const fill = document.getElementById('xp-bar-fill');
    const track = document.querySelector('.xp-bar-outer').clientWidth;
    const [transition] = fill.getAnimations();
    transition.pause();
    const at = (ms) => {
      transition.currentTime = ms;
      return Math.round((fill.getBoundingClientRect().width / track) * 1000) / 10;
    };
    return { duration: transition.effect.getComputedTiming().duration, widths: [0, 12, 13, 126, 237, 238, 249].map(at) };
  }, progress({ percent: 100, filename: 'f.mp4' }));
  assert.deepEqual(samples, { duration: 250, widths: [0, 0, 5, 50, 90, 95, 95] });

  await page.evaluate(() => document.getElementById('xp-bar-fill').getAnimations().forEach((a) => a.finish()));
  await view.emitProgress(progress({ percent: 45.5, filename: 'f.mp4' }));
  await page.evaluate(() => document.getElementById('xp-bar-fill').getAnimations().forEach((a) => a.finish()));
  const cover = await page.evaluate(() => {
    const rect = (el) => JSON.stringify(el.getBoundingClientRect());
    const fill = document.getElementById('xp-bar-fill');
    return [rect(fill.querySelector('.xp-bar-stripes')) === rect(fill), fill.getBoundingClientRect().width / document.querySelector('.xp-bar-outer').clientWidth];
  });
  assert.equal(cover[0], true, 'the stripes lie exactly over the fill');
  assert.ok(Math.abs(cover[1] - 0.455) < 0.01, `fill at ${cover[1]}`);
});

// A CSS cubic Bézier timing curve: the progress it gives at `x` (0 to 1).
function cubicBezier(x1, y1, x2, y2) {
  const at = (t, a, b) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t * t * b + t ** 3;
  return (x) => {
    let low = 0;
    let high = 1;
    for (let i = 0; i < 60; i++) {
      const mid = (low + high) / 2;
      if (at(mid, x1, x2) < x) low = mid;
      else high = mid;
    }
    return at(low, y1, y2);
  };
}

// Installed before the page's scripts: every transform the mascot frame and the footer heart
// take, with the page's time, as the offset or the size in pixels.
function recordMotion() {
  window.__motion = { '.mascot-frame': [], '.footer-heart': [] };
  new MutationObserver((mutations) => {
    for (const { target } of mutations) {
      const selector = ['.mascot-frame', '.footer-heart'].find((s) => target.matches(s));
      if (!selector) continue;
      const matrix = new DOMMatrix(getComputedStyle(target).transform);
      const value = selector === '.mascot-frame' ? -matrix.f : matrix.a * 12;
      window.__motion[selector].push([performance.now(), value + 0]);  // + 0: no -0
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['style'] });
}

// The page's clock stands still but when a test runs it on, so that a busy machine cannot skew
// the steps; every transform the two animations take is recorded.
async function recordMotionOnStillClock(page) {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.addInitScript(recordMotion);
}

test('the mascot bob and the heart pulse follow their eased curves in whole pixels, six steps a cycle', async (t) => {
  const view = await harness.open(t, { beforeLoad: recordMotionOnStillClock });
  await view.page.clock.runFor(5200);
  const motion = await view.page.evaluate(() => window.__motion);
  const curves = [
    // The bob rises 3 px at the half and comes back, ease-in-out; the 12 px heart grows 1.25 times.
    { selector: '.mascot-frame', duration: 2500, from: 0, to: 3, ease: cubicBezier(0.42, 0, 0.58, 1) },
    { selector: '.footer-heart', duration: 1200, from: 12, to: 15, ease: cubicBezier(0.25, 0.1, 0.25, 1) },
  ];
  for (const curve of curves) {
    const records = motion[curve.selector];
    const start = records[0][0];
    const valueAt = (ms) => records.findLast(([at]) => at - start <= ms)[1];
    const eased = (ms) => {
      const half = curve.duration / 2;
      const rising = ms < half;
      const progress = curve.ease(rising ? ms / half : ms / half - 1);
      return rising ? curve.from + (curve.to - curve.from) * progress : curve.to - (curve.to - curve.from) * progress;
    };
    let changes = 0;
    for (let ms = 0; ms < 2 * curve.duration; ms += 5) {
      const value = valueAt(ms);
      assert.ok(Math.abs(value - Math.round(value)) < 1e-3, `${curve.selector} at ${ms} ms: ${value} px is not a whole pixel`);
      // Next to a half pixel the curve may round either way.
      const wanted = eased(ms % curve.duration);
      if (Math.abs(wanted - Math.round(wanted)) < 0.45) {
        assert.equal(Math.round(value), Math.round(wanted), `${curve.selector} at ${ms} ms`);
      }
      if (ms > 0 && Math.round(value) !== Math.round(valueAt(ms - 5))) changes++;
    }
    assert.equal(changes, 12, `${curve.selector}: three steps out and three back, twice`);
  }
});

test('while the page is hidden neither animation steps, and shown again each goes on where its clock says', async (t) => {
  const view = await harness.open(t, { beforeLoad: recordMotionOnStillClock });
  const { page } = view;
  const setHidden = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  const lastValues = () =>
    page.evaluate(() => Object.fromEntries(Object.entries(window.__motion).map(([selector, records]) => [selector, records.at(-1)[1]])));
  const recordCount = () => page.evaluate(() => Object.values(window.__motion).map((records) => records.length));
  // Runs the page's clock on to `ms` after the animations started.
  const start = await page.evaluate(() => window.__motion['.mascot-frame'][0][0]);
  const runTo = async (ms) => page.clock.runFor(start + ms - (await page.evaluate(() => performance.now())));

  await runTo(1000);
  await setHidden(true);
  assert.deepEqual(await lastValues(), { '.mascot-frame': 3, '.footer-heart': 12 });
  const before = await recordCount();
  await runTo(10000);
  assert.deepEqual(await recordCount(), before, 'a hidden page steps nothing');
  // 10.05 s: 50 ms into the bob's fifth cycle, 450 ms into the heart's ninth.
  await runTo(10050);
  await setHidden(false);
  assert.deepEqual(await lastValues(), { '.mascot-frame': 0, '.footer-heart': 15 });
});

test('long texts are cut, the full quest log scrolls inside its panel, and a narrow window wraps', async (t) => {
  const long = 'AN EXTREMELY LONG QUEST TITLE '.repeat(12);
  const entries = Array.from({ length: 30 }, (_, i) => entry(i, i === 0 ? { title: long, filePath: '/vault/gone.mp4' } : {}));
  const view = await inspected(t, { ...METADATA, title: long }, {
    storage: { clw_quest_log: JSON.stringify(entries) },
    auto: { check_files_exist: { missing: ['/vault/gone.mp4'] } },
  });
  const { page } = view;
  await page.waitForSelector('.log-item.item-missing');
  const measure = () =>
    page.evaluate(() => {
      const [first, second] = document.querySelectorAll('.log-item-title');
      const list = document.getElementById('quest-log-list');
      const chips = [...document.querySelectorAll('.chip-btn')].map((c) => c.getBoundingClientRect().top);
      return {
        cardTitle: [document.getElementById('meta-title').clientHeight, document.getElementById('meta-title').scrollHeight > 48],
        logTitle: [first.clientHeight === second.clientHeight, first.scrollWidth > first.clientWidth, getComputedStyle(first).textOverflow],
        list: [list.clientHeight, list.scrollHeight > 190, document.querySelector('.quest-log-section').offsetHeight <= 280],
        chipRows: new Set(chips).size,
        logHeaderWrapped:
          document.querySelector('.quest-log-actions').getBoundingClientRect().top >=
          document.querySelector('.quest-log-title-group').getBoundingClientRect().bottom,
        pageWiderThanWindow: document.documentElement.scrollWidth > window.innerWidth,
      };
    });
  const wide = await measure();
  assert.deepEqual(wide.cardTitle, [48, true]);
  assert.deepEqual(wide.logTitle, [true, true, 'ellipsis']);
  assert.deepEqual(wide.list, [190, true, true]);
  assert.equal(wide.pageWiderThanWindow, false);

  assert.equal(wide.logHeaderWrapped, false);

  // The same layout in a narrow window: the chips and the quest-log header wrap, and nothing
  // sticks out sideways.
  await page.setViewportSize({ width: 640, height: 680 });
  const narrow = await measure();
  assert.ok(narrow.chipRows > wide.chipRows, `chip rows ${wide.chipRows} → ${narrow.chipRows}`);
  assert.equal(narrow.logHeaderWrapped, true);
  assert.equal(narrow.pageWiderThanWindow, false);
  // The wrapped header takes room from the list, which still scrolls inside the 280 px panel.
  assert.ok(narrow.list[0] <= 190, `list ${narrow.list[0]} px high`);
  assert.deepEqual(narrow.list.slice(1), [true, true]);
});

test('only the two input fields allow selecting text, and no image can be dragged', async (t) => {
  const view = await inspected(t);
  const result = await view.page.evaluate(() => {
    getSelection().selectAllChildren(document.body);
    const selected = getSelection().toString().trim();
    getSelection().removeAllRanges();
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      selected,
      inputs: ['#url-input', '#save-path-input'].map((s) => style(s).userSelect),
      images: ['#mascot-avatar', '#meta-thumbnail'].map((s) => [style(s).webkitUserDrag, style(s).imageRendering]),
    };
  });
  assert.deepEqual(result, {
    selected: '',
    inputs: ['text', 'text'],
    images: [
      ['none', 'pixelated'],
      ['none', 'pixelated'],
    ],
  });
});
