/*
 * Drives GTK's file choosers by running the default main context on the calling thread and testing
 * a condition between turns. Finding a dialog and choosing a folder both wait through that one
 * loop, so the dialogs keep reacting meanwhile. A test first waits for its dialog, then passes the
 * pointer on to have a folder chosen in it.
 */
#include "gtk_dialogs.hpp"

#include <thread>

namespace clw::test {

bool run_gtk_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Handles all that is ready without blocking; the short sleep afterwards keeps the wait from
    // spinning.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<GtkWindow*> visible_file_dialogs_titled(const std::string& title) {
  std::vector<GtkWindow*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* window_title = gtk_window_get_title(window);
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && window_title &&
        title == window_title)
      found.push_back(window);
  }
  // Frees the list alone: it holds no references, so the returned pointers last only as long as
  // their dialogs.
  g_list_free(toplevels);
  return found;
}

GtkWindow* wait_for_file_dialogs(const std::string& title, std::size_t count) {
  std::vector<GtkWindow*> dialogs;
  run_gtk_loop_until([&] { return (dialogs = visible_file_dialogs_titled(title)).size() >= count; });
  // The wait ends at `count` or more, so two dialogs where one was asked for give null, as a
  // timeout does.
  return dialogs.size() == count ? dialogs.back() : nullptr;
}

bool choose_folder_in(GtkWindow* dialog, const std::filesystem::path& folder) {
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (!gtk_file_chooser_set_current_folder(chooser, folder.c_str())) return false;
  // The chooser changes folder asynchronously; accepting before it arrives could answer with the
  // old folder.
  const bool arrived = run_gtk_loop_until([&] {
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    const bool there = current && folder == current;
    g_free(current);
    return there;
  });
  if (!arrived) return false;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return true;
}

}  // namespace clw::test
