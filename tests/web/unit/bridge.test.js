import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { Resource, invoke, transformCallback } from '../../../web/src/bridge/core.js';
import { emit, emitTo, listen, once } from '../../../web/src/bridge/event.js';

// The shell's internal bridge object as the contract has it, recording every call.
function fakeInternals({ refuse = new Set() } = {}) {
  const callbacks = new Map();
  let nextCallback = 1;
  let nextEvent = 100;
  const fake = {
    calls: [],
    callbacks,
    invoke(cmd, args = {}, options) {
      fake.calls.push({ cmd, args, options });
      if (refuse.has(cmd)) return Promise.reject(`refused ${cmd}`);
      if (cmd === 'plugin:event|listen') return Promise.resolve(nextEvent++);
      return Promise.resolve(null);
    },
    transformCallback(callback, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { callback, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    // Delivers an event the way the shell does: to each subscription's callback.
    deliver(event, payload) {
      for (const call of fake.calls.filter((c) => c.cmd === 'plugin:event|listen' && c.args.event === event)) {
        const entry = callbacks.get(call.args.handler);
        if (!entry) continue;
        if (entry.once) callbacks.delete(call.args.handler);
        entry.callback({ event, id: call.eventId, payload });
      }
    },
  };
  return fake;
}

let fake;

beforeEach(() => {
  fake = fakeInternals();
  globalThis.window = { __CLIPWARDEN_INTERNALS__: fake };
});

afterEach(() => {
  delete globalThis.window;
});

describe('core', () => {
  test('invoke passes name, arguments and options through and answers with the result', async () => {
    fake.invoke = (cmd, args, options) => Promise.resolve({ cmd, args, options });
    await expect(invoke('get_app_info')).resolves.toEqual({ cmd: 'get_app_info', args: {}, options: undefined });
    await expect(invoke('x', { a: 1 }, { headers: {} })).resolves.toEqual({ cmd: 'x', args: { a: 1 }, options: { headers: {} } });
  });

  test('invoke rejects with the command error unchanged', async () => {
    fake.invoke = () => Promise.reject('yt-dlp executable not found in bin/ or PATH');
    await expect(invoke('start_download', {})).rejects.toBe('yt-dlp executable not found in bin/ or PATH');
  });

  test('outside the shell invoke rejects instead of throwing', async () => {
    delete window.__CLIPWARDEN_INTERNALS__;
    const pending = invoke('get_app_info');
    await expect(pending).rejects.toThrow(/not available/);
  });

  test('transformCallback registers with the shell', () => {
    const id = transformCallback(() => {}, true);
    expect(fake.callbacks.get(id).once).toBe(true);
  });

  test('Resource.close asks the shell to close its id', async () => {
    const resource = new Resource(7);
    expect(resource.rid).toBe(7);
    await resource.close();
    expect(fake.calls).toEqual([{ cmd: 'plugin:resources|close', args: { rid: 7 }, options: undefined }]);
  });
});

describe('event', () => {
  test('listen subscribes to any target and ends with unlisten', async () => {
    const seen = [];
    const stop = await listen('download-progress', (message) => seen.push(message));
    const [call] = fake.calls;
    expect(call.cmd).toBe('plugin:event|listen');
    expect(call.args).toEqual({ event: 'download-progress', target: { kind: 'Any' }, handler: expect.any(Number) });
    fake.calls[0].eventId = 100;
    fake.deliver('download-progress', { status: 'merging' });
    fake.deliver('other', 1);
    expect(seen).toEqual([{ event: 'download-progress', id: 100, payload: { status: 'merging' } }]);

    await stop();
    expect(fake.calls.at(-1)).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'download-progress', eventId: 100 } });
    expect(fake.callbacks.size).toBe(0);
  });

  test('a refused subscription rejects and leaves no callback behind', async () => {
    fake = fakeInternals({ refuse: new Set(['plugin:event|listen']) });
    window.__CLIPWARDEN_INTERNALS__ = fake;
    await expect(listen('download-progress', () => {})).rejects.toBe('refused plugin:event|listen');
    expect(fake.callbacks.size).toBe(0);
  });

  test('once hands on the first delivery only and ends its subscription', async () => {
    const seen = [];
    await once('ping', (message) => seen.push(message.payload));
    fake.calls[0].eventId = 100;
    fake.deliver('ping', 1);
    fake.deliver('ping', 2);
    expect(seen).toEqual([1]);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
    expect(fake.calls[1].args).toEqual({ event: 'ping', eventId: 100 });
  });

  test('emit and emitTo send their events through the shell', async () => {
    await emit('hello', { a: 1 });
    await emitTo('main', 'hello', 2);
    await emitTo({ kind: 'Any' }, 'hello', null);
    expect(fake.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ['plugin:event|emit', { event: 'hello', payload: { a: 1 } }],
      ['plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'hello', payload: 2 }],
      ['plugin:event|emit_to', { target: { kind: 'Any' }, event: 'hello', payload: null }],
    ]);
  });
});
