#include "platform/path_text.hpp"

#include "platform/utf8.hpp"

namespace clw::platform {

std::string path_to_text(const std::filesystem::path& path) {
  return utf8::decode_lossy(path.native());
}

}  // namespace clw::platform
