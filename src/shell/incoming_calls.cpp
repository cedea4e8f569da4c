// The page's calls from their arrival to their answer. The UI thread does as little as it can:
// it reads each message's length and takes its text out of the script engine, a large one in
// slices over several turns of the main loop (the bridge sends a long message in pieces, which
// are joined here); a large message is then read, routed, run and answered on the runtime's
// workers, where its arguments are also destroyed. Calls are routed in their order of arrival,
// and the large messages held at once are bounded: those that do not fit wait, untouched, until
// earlier calls have ended.
#include "shell/call_message.hpp"
#include "shell/freed_memory.hpp"
#include "shell/message_text.hpp"
#include "shell/ui_thread_check.hpp"
#include "shell/web_shell.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <memory>
#include <optional>

namespace clw::shell {

namespace {

using Json = nlohmann::ordered_json;

// Messages up to this length are read and routed on the UI thread at once: that costs less than
// handing them to a worker and back.
constexpr std::size_t kReadOnUiThreadUnits = 64 * 1024;
// The text taken out of the script engine in one turn of the main loop: a few milliseconds on a
// busy machine. A whole piece of the bridge's fits, with its mark and the second half of a
// surrogate pair that the bridge keeps whole.
constexpr std::size_t kSliceUnits = kMessagePieceUnits + 2;
// Two of the largest messages at once: one can be read while the other runs.
constexpr std::size_t kLargeMessageBudget = 2 * kMaxMessageBytes;

// The pending reply of one call, released on the UI thread once answered.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply) : reply(webkit_script_message_reply_ref(reply)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!ui_thread.releasing_on_own_thread("a page reply")) return;
    webkit_script_message_reply_unref(reply);
  }

  void answer(const std::string& text) {
    // The mark is U+0002, one byte in UTF-8.
    webkit_script_message_reply_return_error_message(reply, (static_cast<char>(kAnswerMark) + text).c_str());
  }
  void refuse(std::string_view refusal) {
    webkit_script_message_reply_return_error_message(reply, std::string(refusal).c_str());
  }

  WebKitScriptMessageReply* const reply;
  const UiThreadCheck ui_thread;
};

// The answer is written out on the thread that gives it, so that a large one costs the UI thread
// no more than handing the text to the page.
std::string answer_text(bool ok, const Json& value) {
  return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)") +
         value.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

Responder make_responder(const AppHandle& app, std::unique_ptr<PendingReply> pending) {
  return Responder([app, pending = std::move(pending)](bool ok, Json value) mutable {
    auto text = answer_text(ok, value);
    if (app.on_main_thread()) return pending->answer(text);
    app.run_on_main_thread([pending = std::move(pending), text = std::move(text)] { pending->answer(text); });
  });
}

std::expected<CallMessage, std::string_view> read_text(bool whole, std::string_view text, std::string_view channel_key) {
  if (!whole) return std::unexpected(kMessageRefused);
  return read_call_message(text, channel_key);
}

}  // namespace

// The text of a large message, in the pieces it came in, and its share of the budget.
struct JoinedPieces {
  void add(MessageTextReader& reader, std::size_t mark_bytes, ByteLease piece_lease) {
    whole = whole && reader.whole();
    // A piece whose text could not be taken out whole may lack even its mark.
    const std::string piece = reader.take_text();
    text.append(piece, std::min(mark_bytes, piece.size()));
    if (lease) lease->join(std::move(piece_lease));
    else lease.emplace(std::move(piece_lease));
  }
  // On a worker: one text, as the bridge wrote it.
  std::expected<CallMessage, std::string_view> read(std::string_view channel_key) const {
    if (text.size() > kMaxMessageBytes) return std::unexpected(kMessageTooLarge);
    return read_text(whole, text, channel_key);
  }

  std::string text;       // of the pieces so far, without their marks
  std::size_t units = 0;  // the same, in UTF-16 units
  bool whole = true;
  std::optional<ByteLease> lease;
};

// One message, from its arrival until it is routed or refused (UI thread only).
struct IncomingCall {
  IncomingCall(JSCValue* message, WebKitScriptMessageReply* reply)
      : message(JSC_VALUE(g_object_ref(message))),
        pending(std::make_unique<PendingReply>(reply)) {}
  IncomingCall(const IncomingCall&) = delete;
  IncomingCall& operator=(const IncomingCall&) = delete;
  ~IncomingCall() { release_message(); }

  void release_message() {
    if (!message || !ui_thread.releasing_on_own_thread("a page message")) return;
    g_object_unref(std::exchange(message, nullptr));
  }

  const UiThreadCheck ui_thread;
  JSCValue* message;  // until its text has been taken out
  std::unique_ptr<PendingReply> pending;
  bool piece = false;                          // a piece of a longer message, not the last
  std::optional<ByteLease> lease;              // a large message's share of the budget
  std::optional<MessageTextReader> text;       // a large message's or a piece's text, being taken out
  std::optional<std::expected<CallMessage, std::string_view>> read;  // empty until read
};

namespace {

void route_calls_read(WebShell& shell);
void read_and_route(WebShell& shell);

Invocation make_invocation(WebShell& shell, IncomingCall& call) {
  Invocation invocation;
  invocation.message_lease = std::move(call.lease);
  invocation.command = std::move((*call.read)->command);
  invocation.body = std::move((*call.read)->body);
  invocation.app = shell.app;
  invocation.window_label = shell.context->config.windows.at(0).label;
  invocation.responder = make_responder(shell.app, std::move(call.pending));
  return invocation;
}

// A large call is routed on a worker, where its command runs (if it runs at once) and its
// arguments are destroyed; the calls behind it wait until it has been routed, as they would
// behind any call routed here.
void route_elsewhere(WebShell& shell, Invocation invocation) {
  shell.routing_elsewhere = true;
  asio::post(shell.app.executor(), [&shell, invocation = std::move(invocation)]() mutable {
    const AppHandle app = invocation.app;
    shell.router->route(std::move(invocation));
    app.run_on_main_thread([&shell] {
      shell.routing_elsewhere = false;
      route_calls_read(shell);
    });
  });
}

void route_calls_read(WebShell& shell) {
  while (!shell.routing_elsewhere && !shell.incoming_calls.empty() && shell.incoming_calls.front()->read) {
    const auto call = std::move(shell.incoming_calls.front());
    shell.incoming_calls.pop_front();
    if (call->piece) {
      call->pending->answer(answer_text(true, nullptr));  // the call's answer goes to its last piece
      continue;
    }
    if (!*call->read) {
      call->pending->refuse(call->read->error());
      continue;
    }
    auto invocation = make_invocation(shell, *call);
    if (invocation.message_lease) return route_elsewhere(shell, std::move(invocation));
    shell.router->route(std::move(invocation));
  }
}

// What reading can tell from the value alone: a message that is not for the channel or too long.
std::expected<std::size_t, std::string_view> readable_length(const WebShell& shell, JSCValue* message) {
  const auto units = showing_own_page(shell.view) ? message_length(message) : std::nullopt;
  if (!units) return std::unexpected(kMessageRefused);
  if (*units > kMaxMessageBytes) return std::unexpected(kMessageTooLarge);
  return *units;
}

void read_on_worker(WebShell& shell, std::shared_ptr<IncomingCall> call, std::shared_ptr<JoinedPieces> pieces) {
  call->lease = std::move(pieces->lease);
  // The call goes back with the result: it holds the page's reply, which must never be released
  // on a worker, as the last copy left there would be.
  asio::post(shell.app.executor(), [&shell, app = shell.app, key = shell.channel_key, pieces = std::move(pieces),
                                    call = std::move(call)]() mutable {
    auto read = pieces->read(key);
    app.run_on_main_thread([&shell, call = std::move(call), read = std::move(read)]() mutable {
      call->read = std::move(read);
      route_calls_read(shell);
    });
  });
}

enum class Reading { done, continues_next_turn, waits_for_room };

// A message that cannot be read. A piece is passed over (its call is refused with the last
// piece); any other message is refused, and the pieces before it with it.
Reading refuse(WebShell& shell, IncomingCall& call, std::string_view refusal) {
  call.piece = call.piece || begins_with_unit(call.message, kMessagePieceMark);
  call.release_message();
  if (call.piece) {
    call.read.emplace();
    return Reading::done;
  }
  shell.joined_pieces.reset();
  call.read = std::unexpected(refusal);
  return Reading::done;
}

// The rest of an over-long message is not kept: its pieces hold nothing from here on.
void drop_joined_text(WebShell& shell) {
  if (!shell.joined_pieces) return;
  shell.joined_pieces->lease.reset();
  shell.joined_pieces->text = std::string();
}

// Starts reading a message: a small one whole, at once; a large one, or a piece, once the budget
// has room for it.
std::optional<Reading> start_reading(WebShell& shell, IncomingCall& call) {
  const auto units = readable_length(shell, call.message);
  if (!units) return refuse(shell, call, units.error());
  call.piece = begins_with_unit(call.message, kMessagePieceMark);
  const std::size_t own_units = *units - (call.piece ? 1 : 0);
  const std::size_t joined_units = shell.joined_pieces ? shell.joined_pieces->units : 0;
  if (joined_units + own_units > kMaxMessageBytes) {
    drop_joined_text(shell);
    return refuse(shell, call, kMessageTooLarge);
  }
  if (!call.piece && !shell.joined_pieces && *units <= kReadOnUiThreadUnits) {
    MessageTextReader reader(*units);
    reader.take_slice(call.message, *units);
    call.read = read_text(reader.whole(), reader.take_text(), shell.channel_key);
    call.release_message();
    return Reading::done;
  }
  call.lease = shell.large_messages->try_take(*units);
  if (!call.lease) return Reading::waits_for_room;
  call.text.emplace(*units);
  if (!shell.joined_pieces) shell.joined_pieces = std::make_shared<JoinedPieces>();
  shell.joined_pieces->units += own_units;
  return std::nullopt;
}

// One slice of a large message or of a piece per turn; a piece joins those before it, and the
// last piece (or a large message of its own) is read on a worker.
Reading read_some(WebShell& shell, const std::shared_ptr<IncomingCall>& call) {
  if (!call->text) {
    if (auto started = start_reading(shell, *call)) return *started;
  }
  if (!call->text->take_slice(call->message, kSliceUnits)) return Reading::continues_next_turn;
  call->release_message();
  shell.joined_pieces->add(*call->text, call->piece ? 1 : 0, std::move(*call->lease));
  call->text.reset();
  call->lease.reset();
  if (call->piece) call->read.emplace();
  else read_on_worker(shell, call, std::exchange(shell.joined_pieces, nullptr));
  return Reading::continues_next_turn;
}

gboolean read_on_next_turn(gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  shell.reading_scheduled = false;
  read_and_route(shell);
  return G_SOURCE_REMOVE;
}

// Reads the calls not read yet, in their order, until one large slice has been taken out.
void read_waiting_calls(WebShell& shell) {
  for (const auto& call : shell.incoming_calls) {
    if (!call->message) continue;
    const auto reading = read_some(shell, call);
    if (reading == Reading::waits_for_room) return;
    if (reading == Reading::continues_next_turn) {
      shell.reading_scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, read_on_next_turn, &shell, nullptr);
      return;
    }
  }
}

void read_and_route(WebShell& shell) {
  if (!shell.reading_scheduled) read_waiting_calls(shell);
  route_calls_read(shell);
}

}  // namespace

void install_call_reading(WebShell& shell) {
  // Called on the thread that ended a lease. Freed memory goes back to the system once no large
  // message is held, away from the UI thread.
  shell.large_messages = ByteBudget::create(kLargeMessageBudget, [&shell](bool now_idle) {
    if (!shell.app) return;  // the window loop has ended
    if (now_idle) asio::post(shell.app.executor(), give_back_freed_memory);
    shell.app.run_on_main_thread([&shell] { read_and_route(shell); });
  });
}

void forget_page_calls(WebShell& shell) {
  // A call being read on a worker comes back to a queue without it, and goes unrouted.
  for (const auto& call : std::exchange(shell.incoming_calls, {})) {
    call->release_message();
    call->pending->refuse(kMessageRefused);
  }
  shell.joined_pieces.reset();
}

void receive_call(WebShell& shell, JSCValue* message, WebKitScriptMessageReply* reply) {
  shell.incoming_calls.push_back(std::make_shared<IncomingCall>(message, reply));
  read_and_route(shell);
}

}  // namespace clw::shell
