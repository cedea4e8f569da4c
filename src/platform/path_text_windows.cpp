#include "platform/path_text.hpp"
#include "platform/wide_text_windows.hpp"

#include <algorithm>

namespace clw::platform {

std::string path_to_text(const std::filesystem::path& path) { return windows::path_text(path); }

std::filesystem::path path_from_text(std::string_view text) { return windows::path_from_text(text); }

// Every "/" becomes "\"; nothing else changes (no trimming, case, quoting or resolving).
std::string normalize_separators(std::string_view path) {
  std::string normalized(path);
  std::replace(normalized.begin(), normalized.end(), '/', '\\');
  return normalized;
}

}  // namespace clw::platform
