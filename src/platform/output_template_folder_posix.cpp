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

// NAME_MAX of the file systems Linux uses; the whole path has room to spare (PATH_MAX, 4096).
std::size_t longest_file_name(std::string_view) { return 255; }

}  // namespace clw::platform
