// The file manager on Windows: explorer.exe, started by its bare name without creation flags and
// released at once (nothing waits for it).
#include "platform/file_manager_windows.hpp"

#include "platform/file_manager.hpp"
#include "platform/path_text.hpp"
#include "platform/process_start_windows.hpp"

namespace clw::platform {

namespace windows {

// The folder form is quoted only for a space or a tab: an empty path is written as it is (no
// `""`), as the command line of the folder form asks.
std::vector<CommandLinePiece> explorer_folder_arguments(std::string_view folder) {
  if (folder.empty()) return {{"", true}};
  return {{std::string(folder), false}};
}

std::vector<CommandLinePiece> explorer_select_arguments(std::string_view file) {
  return {{"/select,\"" + std::string(file) + "\"", true}};
}

}  // namespace windows

namespace {

std::expected<void, std::string> start_explorer(std::vector<windows::CommandLinePiece> arguments) {
  const auto started =
      windows::start_process({.program = "explorer.exe", .arguments = std::move(arguments)});
  if (!started) return std::unexpected(windows::error_text(started.error()));
  return {};  // the process and thread handles close here
}

}  // namespace

std::expected<void, std::string> open_folder_in_file_manager(const std::filesystem::path& folder) {
  return start_explorer(windows::explorer_folder_arguments(path_to_text(folder)));
}

std::expected<void, std::string> show_file_in_file_manager(const std::filesystem::path& file) {
  return start_explorer(windows::explorer_select_arguments(path_to_text(file)));
}

}  // namespace clw::platform
