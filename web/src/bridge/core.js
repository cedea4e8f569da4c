// The command half of the page's bridge. It speaks to the shell's internal bridge object, which
// exists only inside the desktop shell; outside it every call rejects instead of throwing.

function internals() {
  const bridge = window.__CLIPWARDEN_INTERNALS__;
  if (!bridge) throw new Error('the desktop shell bridge is not available');
  return bridge;
}

/**
 * Calls a backend command by name with a JSON object of named arguments.
 * Resolves with the command's JSON result, rejects with its error (a message text for the
 * application's own commands).
 */
export async function invoke(cmd, args = {}, options) {
  return internals().invoke(cmd, args, options);
}

/** Registers a function the shell can call back; returns its numeric id. */
export function transformCallback(callback, once = false) {
  return internals().transformCallback(callback, once);
}

/** Forgets a callback registered with transformCallback. */
export function unregisterCallback(id) {
  internals().unregisterCallback(id);
}

/** A handle to something the shell keeps on the page's behalf; close releases it there. */
export class Resource {
  #rid;

  constructor(rid) {
    this.#rid = rid;
  }

  get rid() {
    return this.#rid;
  }

  async close() {
    return invoke('plugin:resources|close', { rid: this.#rid });
  }
}
