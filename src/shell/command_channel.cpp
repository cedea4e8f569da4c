// The page's command channel: script messages with a reply, accepted only with this run's key
// and only while the web view shows the shell's own page (the calls: incoming_calls.cpp); events
// go back as callback calls.
#include "shell/bridge_script.hpp"
#include "shell/web_shell.hpp"

namespace clw::shell {

namespace {

using Json = nlohmann::ordered_json;

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  receive_call(*static_cast<WebShell*>(data), message, reply);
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
// the load starts, which is before any script of the new document can subscribe. The old
// document itself goes when the new one is committed: its bridge sends nothing more once it is
// unloaded, which is before the commit, and nothing of the new one has run yet.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    shell.app.events().clear();
    shell.pending_events.clear();
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    page_gone(shell);
  }
}

}  // namespace

void install_command_channel(WebShell& shell) {
  shell.channel_key = make_channel_key();
  install_call_reading(shell);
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
