#include <algorithm>

#include "platform/output_template_folder.hpp"

namespace clw::platform {

// The folder goes into the output template with forward slashes only.
std::string output_template_folder(std::string_view output_dir) {
  std::string folder(output_dir);
  std::ranges::replace(folder, '\\', '/');
  return folder;
}

}  // namespace clw::platform
