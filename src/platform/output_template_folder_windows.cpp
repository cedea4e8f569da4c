#include "platform/output_template_folder.hpp"

namespace clw::platform {

// The folder goes into the output template with forward slashes only, and with every "%" written
// "%%", since yt-dlp expands "%" in its output template.
std::string output_template_folder(std::string_view output_dir) {
  std::string folder;
  for (const char c : output_dir) {
    if (c == '%') folder += '%';
    folder += c == '\\' ? '/' : c;
  }
  return folder;
}

}  // namespace clw::platform
