// Paths as the page holds them (UTF-8 text) and as the file system takes them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace clw::platform {

// The path as UTF-8 text; bytes (POSIX) or UTF-16 units (Windows) that do not decode become
// U+FFFD. Never fails.
std::string path_to_text(const std::filesystem::path& path);

// Page text (UTF-8) as a file-system path.
std::filesystem::path path_from_text(std::string_view text);

// The separator rule for paths that come from the page. Windows turns every "/" into "\" and
// changes nothing else; on POSIX the text stays as it is, since "\" is an ordinary file-name
// character there.
std::string normalize_separators(std::string_view path);

}  // namespace clw::platform
