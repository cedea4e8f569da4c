#include "platform/path_text.hpp"
#include "platform/wide_text_windows.hpp"

namespace clw::platform {

std::string path_to_text(const std::filesystem::path& path) { return windows::path_text(path); }

}  // namespace clw::platform
