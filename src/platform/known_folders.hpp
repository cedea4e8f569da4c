// Folders the system names for the user.
#pragma once

#include <filesystem>
#include <optional>

namespace clw::platform {

// The current user's Downloads folder as the system reports it, looked up afresh on every call;
// absent when the system names none. POSIX: the XDG user directory DOWNLOAD, else "Downloads" in
// the home folder (absent only without a home folder). Windows: the Downloads known folder.
std::optional<std::filesystem::path> user_downloads_folder();

}  // namespace clw::platform
