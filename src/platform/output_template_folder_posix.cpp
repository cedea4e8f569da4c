#include "platform/output_template_folder.hpp"

namespace clw::platform {

std::string output_template_folder(std::string_view output_dir) {
  return std::string(output_dir);
}

}  // namespace clw::platform
