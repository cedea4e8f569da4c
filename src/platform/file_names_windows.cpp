#include "platform/file_names.hpp"

#include <algorithm>

namespace clw::platform {

// A name has at most 255 UTF-16 units, and the whole path at most 259: the folder, a separator
// and the name.
std::size_t longest_file_name(const std::filesystem::path& folder) {
  constexpr std::size_t longest_name = 255;
  constexpr std::size_t longest_path = 259;
  const std::size_t taken = folder.native().size() + 1;
  return taken >= longest_path ? 0 : std::min(longest_name, longest_path - taken);
}

std::string visible_file_name(std::string_view name) { return std::string(name); }

}  // namespace clw::platform
