// Text conversion between the program's UTF-8 and the UTF-16 of the Windows interfaces.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace clw::platform::windows {

// UTF-8 to UTF-16; each invalid UTF-8 sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// A path as text, and text as a path, by the two conversions above (never the ANSI code page).
std::string path_text(const std::filesystem::path& path);
std::filesystem::path path_from_text(std::string_view utf8);

}  // namespace clw::platform::windows
