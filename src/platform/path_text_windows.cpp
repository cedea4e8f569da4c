#include <algorithm>

#include "platform/path_text.hpp"
#include "platform/wide_text_windows.hpp"

namespace clw::platform {

// Windows paths are UTF-16; libstdc++ would read a narrow string in another encoding.
std::string path_to_text(const std::filesystem::path& path) {
  return windows::narrow(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(windows::widen(text));
}

// Every "/" becomes "\"; nothing else changes (no trimming, case, quoting or resolving).
std::string normalize_separators(std::string_view path) {
  std::string normalized(path);
  std::ranges::replace(normalized, '/', '\\');
  return normalized;
}

}  // namespace clw::platform
