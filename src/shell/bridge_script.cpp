/*
 * Builds the page's half of the command channel: make_channel_key draws a random key, and
 * bridge_script fills the script template with it and with constants from the C++ headers. In the
 * page, `invoke` writes a call as JSON text with the key first, sends it whole or in pieces, and
 * settles its promise from the `ok` and `value` members of the reply. Long messages and those
 * behind them share one queue, so calls keep their order. The key must be the one that
 * read_call_message is given, or the call is refused.
 */
#include "shell/bridge_script.hpp"

#include "shell/call_message.hpp"

#include <sys/random.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace clw::shell {

namespace {

// The key lives only in this closure: other frames and later scripts cannot read it. Everything the
// bridge calls (the channel's postMessage, JSON, the Promise methods) is taken when it is injected,
// before any page script runs, so page code that later wraps one of them sees no key. The key is
// joined into the message as text; it never passes through a function the page could replace.
constexpr std::string_view kTemplate = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__CLIPWARDEN_INTERNALS__) return;
  const key = '@KEY@';
  const handler = window.webkit.messageHandlers['@CHANNEL@'];
  const postToShell = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const PromiseOf = Promise;
  const then = Promise.prototype.then;
  const arrayFrom = Array.from;
  const startsWith = String.prototype.startsWith;
  const ArrayBufferOf = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const Bytes = Uint8Array;
  const Words = Uint32Array;
  const randomValues = crypto.getRandomValues.bind(crypto);
  const sliceOf = String.prototype.slice;
  const charCodeAt = String.prototype.charCodeAt;
  const addListener = EventTarget.prototype.addEventListener;
  const callbacks = new Map();

  function transformCallback(callback, once = false) {
    let id;
    do { id = randomValues(new Words(1))[0]; } while (id === 0 || callbacks.has(id));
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
    const deliveries = parse(batch);
    for (let i = 0; i < deliveries.length; i++) {
      try { runCallback(deliveries[i][0], deliveries[i][1]); } catch (error) { console.error(error); }
    }
  }
  // The arguments as the message's last member: a byte buffer as "raw" numbers, anything else as
  // "args" (left out when JSON has no text for it, as for undefined).
  function argumentsMember(args) {
    if (args instanceof ArrayBufferOf || isView(args)) {
      const buffer = args instanceof ArrayBufferOf ? args : args.buffer;
      return ',"raw":' + stringify(arrayFrom(new Bytes(buffer, args.byteOffset || 0, args.byteLength)));
    }
    const text = stringify(args);
    return text === undefined ? '' : ',"args":' + text;
  }
  // A long message goes in pieces. The web engine copies each message into the program on the
  // program's UI thread, which a piece holds for a moment and a whole long message for far
  // longer. All pieces but the last begin with a mark, and each leaves once the program has taken
  // the one before (its reply), so that the program is never flooded and holds back what it has
  // no room for; the last piece's reply is the call's. Messages leave in the order of their calls:
  // those behind a long one wait for its pieces. The queue is a chain of object literals, which
  // page code cannot reach through any prototype.
  let queueHead = null;
  let queueTail = null;
  // Once the document is unloaded (a reload) it sends nothing more: its script may still run
  // while the next document starts in the same frame, and the rest of a long message would reach
  // the program after that one's first calls. What it had still to send is refused here.
  let unloaded = false;
  apply(addListener, window, ['pagehide', () => {
    unloaded = true;
    while (queueHead !== null) {
      queueHead.reject('@UNLOADED@');
      leaveQueue();
    }
  }]);
  apply(addListener, window, ['pageshow', (event) => { if (event.persisted) unloaded = false; }]);
  // Posts one message; resolves with the shell's answer, which comes as a refusal marked as one,
  // and rejects with any other refusal.
  function post(message) {
    return new PromiseOf((resolve, reject) => {
      apply(then, postToShell(message), [resolve, (error) => {
        const text = error && error.message !== undefined ? error.message : undefined;
        if (typeof text === 'string' && apply(startsWith, text, ['@ANSWER_MARK@'])) resolve(apply(sliceOf, text, [1]));
        else reject(error);
      }]);
    });
  }
  function send(message) {
    if (unloaded) return new PromiseOf((resolve, reject) => reject('@UNLOADED@'));
    if (queueHead === null && message.length <= @PIECE_UNITS@) return post(message);
    return new PromiseOf((resolve, reject) => {
      const entry = { message, resolve, reject, next: null };
      if (queueTail === null) queueHead = entry; else queueTail.next = entry;
      queueTail = entry;
      if (queueHead === entry) sendFromQueue(0);
    });
  }
  // Sends the queue's first message from `start` on, and the short ones behind it.
  function sendFromQueue(start) {
    for (;;) {
      if (unloaded) return;
      const entry = queueHead;
      const message = entry.message;
      if (message.length - start > @PIECE_UNITS@) {
        let end = start + @PIECE_UNITS@;
        const unit = apply(charCodeAt, message, [end - 1]);
        if (unit >= 0xd800 && unit <= 0xdbff) end++;  // never between the halves of a pair
        apply(then, post('@PIECE_MARK@' + apply(sliceOf, message, [start, end])), [() => sendFromQueue(end), (error) => {
          if (unloaded) return;  // the queue is gone already
          entry.reject(error);
          if (leaveQueue()) sendFromQueue(0);
        }]);
        return;
      }
      apply(then, post(start ? apply(sliceOf, message, [start]) : message), [entry.resolve, entry.reject]);
      if (!leaveQueue()) return;
      start = 0;
    }
  }
  // Drops the queue's first message; true when another one waits.
  function leaveQueue() {
    queueHead = queueHead.next;
    if (queueHead === null) queueTail = null;
    return queueHead !== null;
  }
  function invoke(cmd, args = {}, options) {
    return new PromiseOf((resolve, reject) => {
      let message;
      try {
        message = '{"key":"' + key + '","cmd":' + stringify(cmd) + argumentsMember(args) + '}';
      } catch (error) {
        reject(String(error));
        return;
      }
      // The shell refuses it too (each UTF-16 unit is at least one byte); this spares sending it.
      if (message.length > @MAX_BYTES@) {
        reject('@TOO_LARGE@');
        return;
      }
      apply(then, send(message), [(reply) => {
        const answer = parse(reply);
        if (answer.ok) resolve(answer.value); else reject(answer.value);
      }, (error) => reject(error && error.message ? error.message : String(error))]);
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

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" turns "a" into "aa" and stops. `from` must not be empty, since an
// empty pattern matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// The values go unescaped into single-quoted JavaScript strings or stand as bare numbers, so none
// may hold a quote, a backslash that is not meant as an escape, or a line break. Each call scans
// the whole script, earlier insertions included, so a value must not contain a placeholder that is
// replaced after it.
std::string bridge_script(std::string_view channel_key) {
  std::string script(kTemplate);
  // The script joins the key into the JSON text without escaping, so it must consist of characters
  // that JSON takes as they are. The hex digits of make_channel_key do.
  replace_all(script, "@KEY@", channel_key);
  // The message handler must be registered under this name before the script runs. Otherwise
  // `handler` is undefined, the script throws at the `bind`, and the page gets no bridge object.
  replace_all(script, "@CHANNEL@", kChannelName);
  // The page compares this with a length in UTF-16 units, read_call_message with a size in UTF-8
  // bytes. A euro sign counts as 1 in the page and 3 in the shell, so a message can pass the first
  // check and still be refused by the second.
  replace_all(script, "@MAX_BYTES@", std::to_string(kMaxMessageBytes));
  // read_call_message refuses with this same text, so the caller sees one error whichever side
  // finds the message too long.
  replace_all(script, "@TOO_LARGE@", kMessageTooLarge);
  // Used in two places: for messages still queued when the page is unloaded, and for calls made
  // after that.
  replace_all(script, "@UNLOADED@", kPageUnloaded);
  // A message of exactly this length still goes whole. With a limit of 4, one of 10 units leaves
  // as units 0 to 3 and 4 to 7, both marked, then 8 and 9 unmarked as the last piece. A marked
  // piece is one unit longer when the cut would split a surrogate pair, so the receiver must allow
  // for limit + 1 units besides the mark.
  replace_all(script, "@PIECE_UNITS@", std::to_string(kMessagePieceUnits));
  char piece_mark[8];  // the mark as a JavaScript escape
  std::snprintf(piece_mark, sizeof piece_mark, "\\u%04x", static_cast<unsigned>(kMessagePieceMark));
  replace_all(script, "@PIECE_MARK@", piece_mark);
  char answer_mark[8];
  // The page looks for this mark at the start of a rejection's text. If it is there, the script
  // cuts off one unit and treats the rest as the reply, so the mark must be a single UTF-16 unit.
  // If the two sides disagreed on it, each answer sent this way would surface as a failed call.
  std::snprintf(answer_mark, sizeof answer_mark, "\\u%04x", static_cast<unsigned>(kAnswerMark));
  replace_all(script, "@ANSWER_MARK@", answer_mark);
  return script;
}

std::string make_channel_key() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked for, so each round goes on behind those already
    // filled. With flags 0 it waits until the system's random source is ready.
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // The array starts out as zeros, so carrying on after a failure would give a key with
    // predictable digits. No key is returned at all instead.
    if (got < 0) throw std::runtime_error("no randomness for the channel key");
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (auto b : bytes) {
    // High half first, two digits for each byte: 0x0b becomes "0b". The key is thus always 64
    // characters long, and same_key refuses any other length outright.
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

}  // namespace clw::shell
