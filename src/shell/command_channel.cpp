// The page's command channel: script messages with a reply, accepted only with this run's key
// and only while the web view shows the shell's own page; events go back as callback calls.
#include "shell/bridge_script.hpp"
#include "shell/call_message.hpp"
#include "shell/web_shell.hpp"

#include <asio/post.hpp>

#include <memory>
#include <optional>

namespace clw::shell {

namespace {

using Json = nlohmann::ordered_json;

// The pending reply of one call, released on the UI thread once answered. The answer is made in
// the script context of the message it answers (the page's own), which the reply keeps alive:
// WebKit requires a reply value of that context, and values of another context break its heap.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)), context(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* const reply;
  JSCContext* const context;
};

void send_answer(PendingReply& pending, bool ok, const Json& value) {
  const Json envelope = {{"ok", ok}, {"value", value}};
  const auto text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* reply_value = jsc_value_new_string(pending.context, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, reply_value);
  g_object_unref(reply_value);
}

Responder make_responder(const AppHandle& app, std::unique_ptr<PendingReply> pending) {
  return Responder([app, pending = std::move(pending)](bool ok, Json value) mutable {
    auto send = [pending = std::move(pending), ok, value = std::move(value)] { send_answer(*pending, ok, value); };
    if (app.on_main_thread()) send();
    else app.run_on_main_thread(std::move(send));
  });
}

}  // namespace

// One message, from its arrival until it is routed or refused (UI thread only).
struct IncomingCall {
  std::unique_ptr<PendingReply> pending;
  std::optional<std::expected<CallMessage, std::string_view>> read;  // empty while being read
};

namespace {

// Calls are routed in the order in which they arrive. A large message is read on the runtime's
// workers, so that the UI thread never parses much; the calls behind it wait for it.
constexpr std::size_t kReadOnUiThreadBytes = 64 * 1024;

void route(WebShell& shell, IncomingCall& call) {
  if (!*call.read) {
    const std::string refusal(call.read->error());
    webkit_script_message_reply_return_error_message(call.pending->reply, refusal.c_str());
    return;
  }
  Invocation invocation;
  invocation.command = std::move((*call.read)->command);
  invocation.body = std::move((*call.read)->body);
  invocation.app = shell.app;
  invocation.window_label = shell.context->config.windows.at(0).label;
  invocation.responder = make_responder(shell.app, std::move(call.pending));
  shell.router->route(std::move(invocation));
}

void route_calls_read(WebShell& shell) {
  while (!shell.incoming_calls.empty() && shell.incoming_calls.front()->read) {
    const auto call = std::move(shell.incoming_calls.front());
    shell.incoming_calls.pop_front();
    route(shell, *call);
  }
}

// What reading can tell at once: a message that is not for the channel or too large to read.
std::optional<std::string_view> quick_refusal(const WebShell& shell, JSCValue* message) {
  if (!showing_own_page(shell.view) || !jsc_value_is_string(message)) return kMessageRefused;
  // The length first: converting a string far over the bound would itself hold the thread.
  JSCValue* length = jsc_value_object_get_property(message, "length");
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  g_object_unref(length);
  if (units > static_cast<double>(kMaxMessageBytes)) return kMessageTooLarge;
  return std::nullopt;
}

// Reads the message now or, when it is large, on a worker; `call->read` is set on the UI thread.
void read_message(WebShell& shell, JSCValue* message, const std::shared_ptr<IncomingCall>& call) {
  if (const auto refusal = quick_refusal(shell, message)) {
    call->read = std::unexpected(*refusal);
    return;
  }
  char* raw = jsc_value_to_string(message);
  std::string text(raw);
  g_free(raw);
  if (text.size() <= kReadOnUiThreadBytes) {
    call->read = read_call_message(text, shell.channel_key);
    return;
  }
  asio::post(shell.app.executor(), [&shell, app = shell.app, key = shell.channel_key, text = std::move(text), call] {
    auto read = read_call_message(text, key);
    app.run_on_main_thread([&shell, call, read = std::move(read)]() mutable {
      call->read = std::move(read);
      route_calls_read(shell);
    });
  });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  auto call = std::make_shared<IncomingCall>();
  call->pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(message));
  shell.incoming_calls.push_back(call);
  read_message(shell, message, call);
  route_calls_read(shell);
  return TRUE;
}

// Events are handed to the page in batches, one script at a time: the next batch leaves only when
// the page has run the previous one, so a flood of progress events never queues up in front of the
// page's own timers and rendering. A batch travels as one JSON text, which the page parses far
// faster than script source, and holds a bounded number of events so that each run stays short.
constexpr std::size_t kMaxEventsPerBatch = 1000;

void flush_events_to_page(WebShell& shell);

void on_event_batch_done(GObject*, GAsyncResult* result, gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(shell.view), result, nullptr))
    g_object_unref(value);
  shell.event_batch_in_flight = false;
  flush_events_to_page(shell);
}

void flush_events_to_page(WebShell& shell) {
  if (shell.event_batch_in_flight || shell.pending_events.empty()) return;
  if (!showing_own_page(shell.view)) {
    shell.pending_events.clear();
    return;
  }
  std::string batch = "[";
  for (std::size_t n = 0; n < kMaxEventsPerBatch && !shell.pending_events.empty(); ++n) {
    if (n) batch += ',';
    batch += shell.pending_events.front();
    shell.pending_events.pop_front();
  }
  batch += ']';
  const auto script = "window.__CLIPWARDEN_INTERNALS__.runCallbacks(" + Json(batch).dump(-1, ' ', true) + ");";
  shell.event_batch_in_flight = true;
  webkit_web_view_evaluate_javascript(shell.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, on_event_batch_done, &shell);
}

gboolean flush_scheduled_events(gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  shell.event_flush_scheduled = false;
  flush_events_to_page(shell);
  return G_SOURCE_REMOVE;
}

void deliver_to_page(WebShell& shell, std::uint64_t callback_id, const Json& event) {
  if (!showing_own_page(shell.view)) return;
  shell.pending_events.push_back("[" + std::to_string(callback_id) + "," +
                                 event.dump(-1, ' ', false, Json::error_handler_t::replace) + "]");
  if (!shell.event_flush_scheduled) {
    shell.event_flush_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_scheduled_events, &shell, nullptr);
  }
}

// A new document starts without listeners: the callbacks of the old one go with it. Cleared when
// the load starts, which is before any script of the new document can subscribe.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto& shell = *static_cast<WebShell*>(data);
  shell.app.events().clear();
  shell.pending_events.clear();
}

}  // namespace

void install_command_channel(WebShell& shell) {
  shell.channel_key = make_channel_key();
  const auto source = bridge_script(shell.channel_key);
  const char* own_pages[] = {"clipwarden://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             own_pages, nullptr);
  webkit_user_content_manager_add_script(shell.content_manager, script);
  webkit_user_script_unref(script);

  const std::string channel(kChannelName);
  webkit_user_content_manager_register_script_message_handler_with_reply(shell.content_manager, channel.c_str(), nullptr);
  g_signal_connect(shell.content_manager, ("script-message-with-reply-received::" + channel).c_str(),
                   G_CALLBACK(on_message), &shell);

  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  shell.app.events().set_page_sink(
      [&shell](std::uint64_t callback_id, const Json& event) { deliver_to_page(shell, callback_id, event); });
}

}  // namespace clw::shell
