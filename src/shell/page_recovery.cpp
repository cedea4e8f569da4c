// A page whose web process crashed (or was ended for its memory) is loaded again, so that the
// window does not stay blank. A page that crashes again soon after is left as it is: loading it
// over and over would only burn the processor.
#include "shell/web_shell.hpp"

#include <cstdio>

namespace clw::shell {

namespace {

// Two crashes closer together than this are taken for a page that cannot run here.
constexpr auto kShortestRunBetweenCrashes = std::chrono::seconds(10);

// For the two reasons the page is loaded again.
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "was ended for exceeding its memory limit";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  page_gone(shell);
  // The program never ends the page's process itself; any other reason is not a failure.
  if (reason != WEBKIT_WEB_PROCESS_CRASHED && reason != WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) return;
  // Events sent to the old page are gone with it; the new page must not wait behind them.
  shell.event_batch_in_flight = false;
  auto& last_reload = shell.last_crash_reload;
  const auto now = std::chrono::steady_clock::now();
  if (last_reload && now - *last_reload < kShortestRunBetweenCrashes) {
    std::fprintf(stderr, "Clipwarden: the page's web process %s again; the page is not loaded again\n",
                 termination_text(reason));
    return;
  }
  last_reload = now;
  std::fprintf(stderr, "Clipwarden: the page's web process %s; loading the page again\n", termination_text(reason));
  webkit_web_view_reload(view);
}

}  // namespace

void install_page_recovery(WebShell& shell) {
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
}

}  // namespace clw::shell
