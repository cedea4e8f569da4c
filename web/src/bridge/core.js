// The command half of the page's bridge: calls the shell's internal bridge object.
export function invoke(cmd, args = {}, options) {
  return window.__CLIPWARDEN_INTERNALS__.invoke(cmd, args, options);
}

export function transformCallback(callback, once = false) {
  return window.__CLIPWARDEN_INTERNALS__.transformCallback(callback, once);
}
