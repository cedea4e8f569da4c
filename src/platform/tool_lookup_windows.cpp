#include "platform/tool_lookup_windows.hpp"

#include "platform/path_text.hpp"
#include "platform/process_start_windows.hpp"
#include "platform/tool_lookup.hpp"
#include "platform/tool_run.hpp"
#include "platform/utf8.hpp"

namespace clw::platform {

namespace windows {

std::optional<std::string> where_first_path(std::string_view output) {
  if (output.empty()) return std::nullopt;
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.size() < output.size() && line.ends_with('\r')) line.remove_suffix(1);
  const std::string text = utf8::decode_lossy(line);
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace windows

// Byte comparison, so a name ending in ".EXE" still gets ".exe" appended.
std::string executable_file_name(std::string_view tool) {
  if (tool.ends_with(".exe")) return std::string(tool);
  return std::string(tool) + ".exe";
}

std::optional<std::filesystem::path> running_executable_path() {
  std::filesystem::path path = windows::own_executable_path();
  if (path.empty()) return std::nullopt;
  return path;
}

// `where` is started by its bare name and, unlike yt-dlp, without CREATE_NO_WINDOW. Its error
// output is not looked at; a path it prints is taken without a test that it exists.
std::optional<std::filesystem::path> search_path_lookup(std::string_view executable_name) {
  const auto run = run_tool("where", {std::string(executable_name)}, {.hide_console = false});
  if (!run || run->exit_code != 0) return std::nullopt;
  const auto first = windows::where_first_path(run->out);
  if (!first) return std::nullopt;
  return path_from_text(*first);
}

}  // namespace clw::platform
