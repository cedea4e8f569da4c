#include "shell/bridge_script.hpp"

#include <sys/random.h>

#include <array>
#include <stdexcept>

namespace clw::shell {

namespace {

// The key lives only in this closure: other frames and later scripts cannot read it. The channel's
// postMessage is captured before any page script runs.
constexpr std::string_view kTemplate = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__CLIPWARDEN_INTERNALS__) return;
  const key = '@KEY@';
  const handler = window.webkit.messageHandlers['@CHANNEL@'];
  const post = handler.postMessage.bind(handler);
  const callbacks = new Map();

  function transformCallback(callback, once = false) {
    let id;
    do { id = crypto.getRandomValues(new Uint32Array(1))[0]; } while (id === 0 || callbacks.has(id));
    callbacks.set(id, { callback, once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.callback(data);
  }
  // A batch of deliveries from the shell: a JSON text of [callback id, event] pairs, run in order.
  function runCallbacks(batch) {
    for (const [id, data] of JSON.parse(batch)) {
      try { runCallback(id, data); } catch (error) { console.error(error); }
    }
  }
  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
        const bytes = raw ? new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer, args.byteOffset || 0, args.byteLength) : null;
        message = JSON.stringify(raw ? { key, cmd, raw: Array.from(bytes) } : { key, cmd, args });
      } catch (error) {
        reject(String(error));
        return;
      }
      post(message).then((reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) resolve(answer.value); else reject(answer.value);
      }, (error) => reject(error && error.message ? error.message : String(error)));
    });
  }

  Object.defineProperty(window, '__CLIPWARDEN_INTERNALS__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback, runCallbacks }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string bridge_script(std::string_view channel_key) {
  std::string script(kTemplate);
  replace_all(script, "@KEY@", channel_key);
  replace_all(script, "@CHANNEL@", kChannelName);
  return script;
}

std::string make_channel_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) throw std::runtime_error("no randomness for the channel key");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (auto b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

}  // namespace clw::shell
