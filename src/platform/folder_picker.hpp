// The desktop's native folder-picker dialog.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace clw::platform {

using FolderChoice = std::optional<std::filesystem::path>;

// Opens a folder-picker dialog with `title` and nothing else set: no owner window, no start
// folder, no filters. Returns at once; the dialog does not block the program's window, and each
// call opens a dialog of its own. Call it on the window's thread; `on_closed` is called there,
// once, with the chosen folder, or nothing when the user cancelled or closed the dialog.
void show_folder_picker(const std::string& title, std::move_only_function<void(FolderChoice)> on_closed);

}  // namespace clw::platform
