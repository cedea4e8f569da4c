// Opening files and folders, showing a file in the file manager, checking which files exist.
// Every path from the page is normalised first; the platform layer does the desktop's part.
#include "lib/commands.hpp"
#include "lib/default_vault.hpp"
#include "platform/default_opener.hpp"
#include "platform/file_manager.hpp"
#include "platform/path_text.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

namespace clw::lib {
namespace {

namespace fs = std::filesystem;

constexpr const char* file_not_found = "File not found on disk. It may have been deleted or moved.";
constexpr const char* vault_not_found = "Vault folder not found on disk.";

fs::path page_path(const std::string& text) { return platform::path_from_text(platform::normalize_separators(text)); }

// A path holding a NUL character names nothing: the system would read it only up to the NUL, as
// another path.
bool is_malformed(const fs::path& path) {
  return path.native().find(fs::path::value_type{}) != fs::path::string_type::npos;
}

// Exists when the file system returns its metadata, following links. Any failure (nothing there,
// no access, an empty or malformed path) counts as not existing; file or folder does not matter.
bool exists_on_disk(const fs::path& path) {
  if (is_malformed(path)) return false;
  std::error_code ignored;
  return fs::exists(fs::status(path, ignored));
}

bool is_folder_on_disk(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(fs::status(path, ignored));
}

// The path without its last component; none for an empty path, a root or a bare drive. A
// trailing separator does not make a component of its own. A bare name has the empty parent.
std::optional<fs::path> parent_of(fs::path path) {
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

CommandResult null_when_started(const std::expected<void, std::string>& started) {
  if (!started) return std::unexpected(started.error());
  return nullptr;
}

}  // namespace

CommandResult open_file_path(const std::string& path) {
  const fs::path file = page_path(path);
  if (!exists_on_disk(file)) return std::unexpected(std::string(file_not_found));
  return null_when_started(platform::open_with_default_application(file));
}

CommandResult open_folder_path(const std::string& path) {
  const fs::path folder = page_path(path);
  // Neither creating nor showing it could reach the folder it names.
  if (is_malformed(folder)) return std::unexpected(std::make_error_code(std::errc::invalid_argument).message());
  if (!exists_on_disk(folder)) {
    // A folder that cannot be made is still handed to the file manager, which then reports it.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
  }
  return null_when_started(platform::open_folder_in_file_manager(folder));
}

CommandResult locate_file_path(const std::string& path) {
  const fs::path target = page_path(path);
  if (exists_on_disk(target)) {
    if (is_folder_on_disk(target)) return null_when_started(platform::open_folder_in_file_manager(target));
    return null_when_started(platform::show_file_in_file_manager(target));
  }
  if (const auto parent = parent_of(target); parent && exists_on_disk(*parent))
    return null_when_started(platform::open_folder_in_file_manager(*parent));
  if (const auto vault = default_vault_folder(); vault && exists_on_disk(*vault))
    return null_when_started(platform::open_folder_in_file_manager(*vault));
  return std::unexpected(std::string(vault_not_found));
}

CommandResult check_files_exist(const std::vector<std::string>& paths) {
  auto present = nlohmann::ordered_json::array();
  for (const auto& path : paths) present.push_back(exists_on_disk(page_path(path)));
  return present;
}

}  // namespace clw::lib
