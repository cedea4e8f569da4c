// The desktop's file manager: open a folder, or show one file selected in its folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace clw::platform {

// Starts the file manager on `folder` and returns without waiting for it. The folder is not
// checked first: it is handed on as it is. A failure carries the system's description.
std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder);

// Asks the file manager to show `file` selected. Where the desktop offers no way to select an
// item (POSIX: no org.freedesktop.FileManager1 service answers), the file's folder is opened
// instead. A failure carries the system's description.
std::expected<void, std::string> show_file_in_file_manager(const std::filesystem::path& file);

}  // namespace clw::platform
