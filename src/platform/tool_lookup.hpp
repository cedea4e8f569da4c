// The platform-specific steps of finding an outside tool: how a tool's executable file is named,
// where the running program lives, and the system's own last-resort search.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace clw::platform {

// The file name under which the tool's executable is looked for. POSIX: the tool name
// unchanged. Windows: the name with ".exe" appended unless it already ends in ".exe".
std::string executable_file_name(std::string_view tool);

// The full path of the running executable, when the system can tell.
std::optional<std::filesystem::path> running_executable_path();

// The system's search for an executable by file name, used after the fixed places. POSIX: the
// first executable regular file along PATH. Windows: the first line of the `where` command.
std::optional<std::filesystem::path> search_path_lookup(std::string_view executable_name);

}  // namespace clw::platform
