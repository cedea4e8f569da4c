#include "platform/output_template_folder.hpp"

namespace clw::platform {

// yt-dlp expands "%" in its output template, so a "%" of the folder's name is written "%%".
std::string output_template_folder(std::string_view output_dir) {
  std::string folder;
  for (const char c : output_dir) {
    if (c == '%') folder += '%';
    folder += c;
  }
  return folder;
}

}  // namespace clw::platform
