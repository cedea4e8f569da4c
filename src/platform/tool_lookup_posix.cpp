#include "platform/tool_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace clw::platform {
namespace {

namespace fs = std::filesystem;

// What execve would run: a regular file (links followed) that we may execute.
bool is_executable_file(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::string executable_file_name(std::string_view tool) {
  return std::string(tool);
}

std::optional<fs::path> running_executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

// Empty PATH entries are skipped: the working folder has been searched already, and an empty
// entry silently meaning "here" is not something a user expects of a program's tool search.
std::optional<fs::path> search_path_lookup(std::string_view executable_name) {
  const char* search_path = std::getenv("PATH");
  if (!search_path || executable_name.empty()) return std::nullopt;
  std::string_view rest = search_path;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) {
      fs::path candidate = fs::path(entry) / executable_name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace clw::platform
