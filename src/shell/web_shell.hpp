// The GTK side of the shell, shared by its parts: the window, its one web view and what they serve.
#pragma once

#include "shell/app_context.hpp"
#include "shell/byte_budget.hpp"
#include "shell/command_router.hpp"
#include "shell/gtk_main_queue.hpp"
#include "platform/running_copy.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clw::shell {

struct IncomingCall;
struct JoinedPieces;

struct WebShell {
  const AppContext* context = nullptr;
  AppHandle app;
  // The application's step for a page that has gone (page_change.cpp).
  void (*page_gone)(const AppHandle& app) = [](const AppHandle&) {};
  std::shared_ptr<GtkMainQueue> main_queue;
  std::unique_ptr<CommandRouter> router;
  std::string channel_key;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;  // cleared when the window is gone
  bool automation = false;
  // Event deliveries waiting for the page: sent as one script per batch, not one per event, so a
  // flood of progress events cannot swamp the page (command_channel.cpp).
  std::deque<std::string> pending_events;  // each "[callback id,event object]" as JSON
  bool event_flush_scheduled = false;
  bool event_batch_in_flight = false;
  // The page's calls in their order of arrival, each routed once it has been read; a large one is
  // read, routed and answered off the UI thread, within a budget of bytes (incoming_calls.cpp).
  std::deque<std::shared_ptr<IncomingCall>> incoming_calls;
  std::shared_ptr<ByteBudget> large_messages;
  std::shared_ptr<JoinedPieces> joined_pieces;  // of the long message being received
  bool reading_scheduled = false;  // the next large message is read on the next turn of the loop
  bool routing_elsewhere = false;  // a large call is being routed on a worker
  // Whether the page was loaded again after its web process crashed, and when that page had
  // finished loading (page_recovery.cpp).
  bool reloaded_after_crash = false;
  std::optional<std::chrono::steady_clock::time_point> reloaded_page_shown;
  // This copy runs for the data folder; later starts for it hand over to this window
  // (later_starts.cpp).
  std::optional<platform::RunningCopy> running_copy;
  guint later_starts_watch = 0;
  std::vector<GSource*> waiting_starts;  // later starts whose request has not arrived yet
};

// The folder of the web view's data (local storage and the like): the user's data folder joined
// with the application identifier.
std::string web_data_folder(const AppConfig& config);

// True when the web view shows a page of the shell's own origin.
bool showing_own_page(WebKitWebView* view);

// clipwarden://localhost/<path> served from the embedded file table.
void register_asset_scheme(WebShell& shell);
// The page's bridge object and the command channel behind it; events to the page's callbacks.
void install_command_channel(WebShell& shell);
// The channel's calls: read, routed in their order of arrival, and answered.
void install_call_reading(WebShell& shell);
void receive_call(WebShell& shell, JSCValue* message, WebKitScriptMessageReply* reply);
// Navigation stays on the shell's origin; no new windows.
void install_navigation_policy(WebShell& shell);
// A page whose web process crashed is loaded again.
void install_page_recovery(WebShell& shell);
// The page has gone (a new document replaced it, or its web process ended): what the channel
// holds for it goes too, and the application stops what it started (page_change.cpp).
void page_gone(WebShell& shell);
// The page's calls not routed yet are refused, and the pieces joined so far dropped, with their
// share of the large-message budget (incoming_calls.cpp).
void forget_page_calls(WebShell& shell);
// With CLIPWARDEN_AUTOMATION=1: WebDriver sessions drive the window's own web view.
void install_automation(WebShell& shell);
// Opens the display for the program's windows, once; false when it cannot be opened.
bool start_gtk(const AppConfig& config);
// Becomes the one running copy for the data folder (before the display is opened), or hands over
// to the copy that runs, which brings its window to the front: then nothing, and this start ends.
// While the copy that runs does not answer, or when its window is on another display, a dialog
// says so (waiting_start.cpp); an error when this start ends without a window.
std::expected<std::optional<platform::RunningCopy>, std::string> claim_running_copy(const AppConfig& config);
// While the window loop runs, a later start brings the window to the front.
void answer_later_starts(WebShell& shell);
// The window loop has ended: later starts wait until this copy has ended.
void stop_answering_later_starts(WebShell& shell);
// SIGTERM, SIGINT and SIGHUP end the window loop, except those ignored at start.
void quit_on_termination_signals();
// The window loop has ended: from now on a SIGTERM or SIGINT ends the program at once.
void end_at_once_on_termination_signals();
// Releases the web engine and waits until its network process has ended, and with it its
// writing of the page's local storage; the page's processes are not waited for.
void end_web_engine(WebShell& shell);

}  // namespace clw::shell
