#include "platform/file_names.hpp"

#include <unistd.h>

#include <algorithm>

namespace clw::platform {

std::size_t longest_file_name(const std::filesystem::path& folder) {
  constexpr std::size_t name_max = 255;
  const long reported = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // No answer (no limit, or the folder cannot be asked): the limit of the usual file systems.
  if (reported <= 0) return name_max;
  return std::min(name_max, static_cast<std::size_t>(reported));
}

std::string visible_file_name(std::string_view name) {
  if (!name.starts_with('.')) return std::string(name);
  return "\xEF\xBC\x8E" + std::string(name.substr(1));
}

}  // namespace clw::platform
