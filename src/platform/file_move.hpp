// Moving a finished file into a folder the user owns, without ever replacing what is there.
#pragma once

#include <filesystem>
#include <system_error>

namespace clw::platform {

// Moves `from` to `to` on the same file system, only when nothing is at `to`: an entry already
// there is never replaced, whoever made it and however recently. Empty on success;
// std::errc::file_exists when `to` was taken; the system's error otherwise.
std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace clw::platform
