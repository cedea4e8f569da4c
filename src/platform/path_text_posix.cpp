#include "platform/path_text.hpp"

#include "platform/utf8.hpp"

namespace clw::platform {

std::string path_to_text(const std::filesystem::path& path) {
  return utf8::decode_lossy(path.native());
}

// POSIX paths are byte strings: the text's bytes are the path.
std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string normalize_separators(std::string_view path) { return std::string(path); }

}  // namespace clw::platform
