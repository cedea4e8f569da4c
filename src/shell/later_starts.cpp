// A later start of the program for the same data folder hands over to this copy, whose window
// comes to the front; the later start then ends without a window of its own (see
// platform/running_copy.hpp for why the data folder is what makes two starts one program).
#include "shell/web_shell.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace clw::shell {

namespace {

// How long a later start waits for the copy that runs: it answers once its window loop runs,
// which on a busy machine can take a while after its start.
constexpr auto kLongestHandOver = std::chrono::seconds(60);

// The desktop's token for the start (Wayland's activation token, else X11's startup id), which
// lets the window that comes to the front take the focus. Read before GTK takes it for itself.
std::string startup_id_of_this_start() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return {};
}

// False when the window is already gone (the program is ending): the later start then waits for
// the end and runs itself.
bool present_window(WebShell& shell, const std::string& startup_id) {
  if (!shell.window) return false;
  if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(shell.window), startup_id.c_str());
  gtk_window_present(GTK_WINDOW(shell.window));
  return true;
}

struct WaitingStart {
  WebShell* shell;
  platform::LaterStart start;
  GSource* source = nullptr;  // watches the start's connection; owned by the main context
};

gboolean on_request(gint, GIOCondition, gpointer data) {
  auto& waiting = *static_cast<WaitingStart*>(data);
  auto startup_id = waiting.start.read_request();
  if (startup_id && present_window(*waiting.shell, *startup_id)) waiting.start.answer_presented();
  return G_SOURCE_REMOVE;
}

// Ends the conversation with the later start (closing its connection) once it is answered or
// dropped.
void forget_waiting_start(gpointer data) {
  auto* waiting = static_cast<WaitingStart*>(data);
  std::erase(waiting->shell->waiting_starts, waiting->source);
  delete waiting;
}

gboolean on_later_start(gint, GIOCondition, gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  while (auto start = shell.running_copy->accept_later_start()) {
    auto* waiting = new WaitingStart{&shell, std::move(*start)};
    waiting->source = g_unix_fd_source_new(waiting->start.descriptor(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(waiting->source, G_SOURCE_FUNC(on_request), waiting, forget_waiting_start);
    shell.waiting_starts.push_back(waiting->source);
    g_source_attach(waiting->source, nullptr);
    g_source_unref(waiting->source);  // the main context holds it until it is destroyed
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<std::optional<platform::RunningCopy>, std::string> claim_running_copy(const AppConfig& config) {
  auto claim = platform::claim_running_copy(web_data_folder(config), config.identifier, startup_id_of_this_start(),
                                            kLongestHandOver);
  if (!claim) return std::unexpected(claim.error());
  if (std::holds_alternative<platform::HandedOver>(*claim)) return std::nullopt;
  auto running_copy = std::get<platform::RunningCopy>(std::move(*claim));
  if (running_copy.listener() < 0)
    std::fprintf(stderr, "Clipwarden: a later start cannot reach this window; it will wait until this one ends\n");
  return running_copy;
}

void answer_later_starts(WebShell& shell) {
  if (!shell.running_copy || shell.running_copy->listener() < 0) return;
  shell.later_starts_watch = g_unix_fd_add(shell.running_copy->listener(), G_IO_IN, on_later_start, &shell);
}

void stop_answering_later_starts(WebShell& shell) {
  if (shell.later_starts_watch) g_source_remove(std::exchange(shell.later_starts_watch, 0));
  for (GSource* source : std::vector<GSource*>(shell.waiting_starts)) g_source_destroy(source);
  if (shell.running_copy) shell.running_copy->stop_answering();
}

}  // namespace clw::shell
