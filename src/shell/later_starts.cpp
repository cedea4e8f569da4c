// A later start of the program for the same data folder hands over to this copy, whose window
// comes to the front; the later start then ends without a window of its own (see
// platform/running_copy.hpp for why the data folder is what makes two starts one program).
#include "shell/web_shell.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <utility>

namespace clw::shell {

namespace {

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

// A start from another display is told where the window is, rather than have it come to the front
// where its user is not.
gboolean on_request(gint, GIOCondition, gpointer data) {
  auto& waiting = *static_cast<WaitingStart*>(data);
  const auto request = waiting.start.read_request();
  if (!request || !waiting.shell->window) return G_SOURCE_REMOVE;
  const char* display = gdk_display_get_name(gtk_widget_get_display(waiting.shell->window));
  if (!platform::same_display(request->display, display))
    waiting.start.answer_other_display(display);
  else if (present_window(*waiting.shell, request->startup_id))
    waiting.start.answer_presented();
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
