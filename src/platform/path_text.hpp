// Turning file-system paths into UTF-8 text for the page.
#pragma once

#include <filesystem>
#include <string>

namespace clw::platform {

// The path as UTF-8 text; bytes (POSIX) or UTF-16 units (Windows) that do not decode become
// U+FFFD. Never fails.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace clw::platform
