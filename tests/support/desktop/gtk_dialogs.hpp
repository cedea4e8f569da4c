// Driving GTK's own file-chooser dialogs from a test that runs GTK's loop on its main thread.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace clw::test {

inline constexpr std::chrono::milliseconds gtk_patience = std::chrono::seconds(10);

// Runs GTK's loop until `done` holds; false when `timeout` passed first.
bool run_gtk_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = gtk_patience);

// The visible file-chooser dialogs whose title is `title`.
std::vector<GtkWindow*> visible_file_dialogs_titled(const std::string& title);

// Runs the loop until exactly `count` such dialogs are visible; the last of them, or null.
GtkWindow* wait_for_file_dialogs(const std::string& title, std::size_t count = 1);

// As a user would: goes into `folder`, then presses the accept button. False when the dialog
// never got there.
bool choose_folder_in(GtkWindow* dialog, const std::filesystem::path& folder);

}  // namespace clw::test
