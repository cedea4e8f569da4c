#include "platform/output_template_folder.hpp"

#include "platform/path_text.hpp"

#include <algorithm>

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

// A name has at most 255 UTF-16 units, and the whole path at most 259: the folder, a separator
// and the name.
std::size_t longest_file_name(std::string_view folder) {
  constexpr std::size_t longest_name = 255;
  constexpr std::size_t longest_path = 259;
  const std::size_t taken = path_from_text(folder).native().size() + 1;
  return taken >= longest_path ? 0 : std::min(longest_name, longest_path - taken);
}

}  // namespace clw::platform
