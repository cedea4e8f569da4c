// A page whose web process crashed (or was ended for its memory) is loaded again, so that the
// window does not stay blank. A page that crashes again soon after is left as it is: loading it
// over and over would only burn the processor.
#include "shell/web_shell.hpp"

#include <cstdio>

namespace clw::shell {

namespace {

// A page loaded again that runs for less than this before it crashes too is taken for a page that
// cannot run here.
constexpr auto kShortestRunAfterReload = std::chrono::seconds(10);

// For the two reasons the page is loaded again.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "was ended for exceeding its memory limit";
}

// How long the page loaded again ran before it crashed. Counted from the end of its load, not
// from the reload: a busy machine may take longer than the whole window to load it, and a page
// that crashes before it has loaded did not run at all.
bool ran_too_short(const std::optional<std::chrono::steady_clock::time_point>& shown) {
  return !shown || std::chrono::steady_clock::now() - *shown < kShortestRunAfterReload;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  if (event == WEBKIT_LOAD_FINISHED && shell.reloaded_after_crash && !shell.reloaded_page_shown)
    shell.reloaded_page_shown = std::chrono::steady_clock::now();
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  page_gone(shell);
  // The program never ends the page's process itself; any other reason is not a failure.
  if (reason != WEBKIT_WEB_PROCESS_CRASHED && reason != WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) return;
  // Events sent to the old page are gone with it; the new page must not wait behind them.
  shell.event_batch_in_flight = false;
  if (shell.reloaded_after_crash && ran_too_short(shell.reloaded_page_shown)) {
    std::fprintf(stderr, "Clipwarden: the page's web process %s again; the page is not loaded again\n",
                 termination_text(reason));
    return;
  }
  shell.reloaded_after_crash = true;
  shell.reloaded_page_shown.reset();
  std::fprintf(stderr, "Clipwarden: the page's web process %s; loading the page again\n", termination_text(reason));
  webkit_web_view_reload(view);
}

}  // namespace

void install_page_recovery(WebShell& shell) {
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
}

}  // namespace clw::shell
