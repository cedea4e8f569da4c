import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// A Web Audio stand-in that records every tone as wave type, frequency schedule, gain schedule
// and start/stop times.
class FakeParam {
  constructor(log) {
    this.log = log;
  }
  setValueAtTime(value, time) {
    this.log.push(['set', value, time]);
  }
  exponentialRampToValueAtTime(value, time) {
    this.log.push(['exp', value, time]);
  }
  linearRampToValueAtTime(value, time) {
    this.log.push(['lin', value, time]);
  }
}

class FakeAudioContext {
  static instances = [];
  static failOscillator = false;

  constructor() {
    this.state = 'running';
    this.currentTime = 10;
    this.destination = {};
    this.tones = [];
    this.resumes = 0;
    FakeAudioContext.instances.push(this);
  }
  resume() {
    this.resumes += 1;
    this.state = 'running';
    return Promise.resolve();
  }
  createOscillator() {
    if (FakeAudioContext.failOscillator) throw new Error('no oscillator');
    const tone = { type: null, frequency: [], gain: null, start: null, stop: null };
    this.tones.push(tone);
    return {
      frequency: new FakeParam(tone.frequency),
      set type(value) {
        tone.type = value;
      },
      connect: (gainNode) => {
        tone.gain = gainNode.log;
      },
      start: (t) => {
        tone.start = t;
      },
      stop: (t) => {
        tone.stop = t;
      },
    };
  }
  createGain() {
    const log = [];
    return { gain: new FakeParam(log), log, connect() {} };
  }
}

function memoryStorage(initial = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key) => (values.has(key) ? values.get(key) : null),
    setItem: (key, value) => values.set(key, String(value)),
  };
}

// The player reads storage when its module loads, so each test loads it afresh.
async function loadPlayer(stored = {}, withAudio = true) {
  vi.resetModules();
  const storage = memoryStorage(stored);
  globalThis.window = { localStorage: storage };
  if (withAudio) window.AudioContext = FakeAudioContext;
  const { SfxPlayer } = await import('../../../web/src/sfx.js');
  return { player: new SfxPlayer(), storage };
}

beforeEach(() => {
  FakeAudioContext.instances = [];
  FakeAudioContext.failOscillator = false;
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.window;
});

describe('SfxPlayer', () => {
  test.each([
    [undefined, true],
    ['true', true],
    ['false', false],
    ['FALSE', true],
    ['0', true],
    ['', true],
  ])('clw_sfx %j starts with sound %s', async (stored, enabled) => {
    const { player } = await loadPlayer(stored === undefined ? {} : { clw_sfx: stored });
    expect(player.enabled).toBe(enabled);
  });

  test('the four effects have their wave, frequencies, gains and lengths', async () => {
    const { player } = await loadPlayer();
    player.blip();
    player.insert();
    player.error();
    player.success();
    vi.advanceTimersByTime(300);
    const [ctx] = FakeAudioContext.instances;
    expect(FakeAudioContext.instances).toHaveLength(1);
    const [blip, insert, error, ...jingle] = ctx.tones;
    expect(blip).toEqual({
      type: 'square',
      frequency: [['set', 880, 10]],
      gain: [['set', 0.1, 10], ['exp', 0.001, 10.05]],
      start: 10,
      stop: 10.05,
    });
    expect(insert).toEqual({
      type: 'square',
      frequency: [['set', 440, 10], ['exp', 880, 10.1]],
      gain: [['set', 0.12, 10], ['exp', 0.001, 10.12]],
      start: 10,
      stop: 10.12,
    });
    expect(error).toEqual({
      type: 'sawtooth',
      frequency: [['set', 160, 10], ['lin', 80, 10.25]],
      gain: [['set', 0.15, 10], ['exp', 0.001, 10.25]],
      start: 10,
      stop: 10.25,
    });
    expect(jingle.map((t) => [t.type, t.frequency[0][1], t.gain[0][1], t.stop - t.start])).toEqual([
      ['triangle', 523.25, 0.18, 0.14],
      ['triangle', 659.25, 0.18, 0.14],
      ['triangle', 783.99, 0.18, 0.14],
      ['triangle', 1046.5, 0.18, 0.14],
    ].map(([type, f, g, len]) => [type, f, g, expect.closeTo(len, 10)]));
  });

  test('the jingle plays its notes 90 ms apart, and muting silences the notes to come', async () => {
    const { player } = await loadPlayer();
    player.success();
    const [ctx] = FakeAudioContext.instances;
    vi.advanceTimersByTime(0);
    expect(ctx.tones).toHaveLength(1);
    vi.advanceTimersByTime(90);
    expect(ctx.tones).toHaveLength(2);
    vi.advanceTimersByTime(10); // 100 ms after the start
    player.toggle();
    vi.advanceTimersByTime(500);
    expect(ctx.tones.map((t) => t.frequency[0][1])).toEqual([523.25, 659.25]);
  });

  test('with sound off no audio context is ever made', async () => {
    const { player } = await loadPlayer({ clw_sfx: 'false' });
    player.blip();
    player.insert();
    player.error();
    player.success();
    player.playTone(440);
    vi.advanceTimersByTime(1000);
    expect(FakeAudioContext.instances).toHaveLength(0);
    expect(player.audioCtx).toBeNull();
  });

  test('toggle stores the new state and clicks only when sound comes on', async () => {
    const { player, storage } = await loadPlayer();
    expect(player.toggle()).toBe(false);
    expect(storage.values.get('clw_sfx')).toBe('false');
    expect(FakeAudioContext.instances).toHaveLength(0);
    expect(player.toggle()).toBe(true);
    expect(storage.values.get('clw_sfx')).toBe('true');
    expect(FakeAudioContext.instances[0].tones.map((t) => t.frequency[0][1])).toEqual([880]);
  });

  test('a suspended context is asked to resume by the next effect', async () => {
    const { player } = await loadPlayer();
    player.blip();
    const [ctx] = FakeAudioContext.instances;
    ctx.state = 'suspended';
    player.blip();
    expect(ctx.resumes).toBe(1);
    expect(ctx.tones).toHaveLength(2);
  });

  test('the prefixed constructor is used when the standard one is missing', async () => {
    const { player } = await loadPlayer({}, false);
    window.webkitAudioContext = FakeAudioContext;
    player.blip();
    expect(FakeAudioContext.instances).toHaveLength(1);
  });

  test('without Web Audio, or when a tone cannot be built, the caller goes on', async () => {
    const silent = (await loadPlayer({}, false)).player;
    expect(() => {
      silent.blip();
      silent.success();
      vi.advanceTimersByTime(500);
    }).not.toThrow();

    const noOscillator = (await loadPlayer()).player;
    FakeAudioContext.failOscillator = true;
    expect(() => noOscillator.error()).not.toThrow();

    const refused = (await loadPlayer({}, false)).player;
    window.AudioContext = function Refused() {
      throw new Error('audio refused');
    };
    expect(() => refused.insert()).not.toThrow();
  });
});
