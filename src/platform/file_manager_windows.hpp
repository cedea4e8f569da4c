// explorer.exe's two argument forms (internal to src/platform; tests read them).
#pragma once

#include <string_view>
#include <vector>

#include "platform/command_line_windows.hpp"

namespace clw::platform::windows {

// Opening a folder: the folder as one ordinary argument, quoted by the usual rules, except that an
// empty path stays empty (quotes only for a space or a tab).
std::vector<CommandLinePiece> explorer_folder_arguments(std::string_view folder);

// Showing a file selected: one raw argument, "/select," and the path in double quotes, which
// explorer.exe reads itself; it gets no further quoting.
std::vector<CommandLinePiece> explorer_select_arguments(std::string_view file);

}  // namespace clw::platform::windows
