// Building a Windows command line. A child gets one string, which its run time splits into
// arguments again (backslashes are literal except before a double quote; a double quote opens
// or closes a quoted part unless an odd number of backslashes precede it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace clw::platform::windows {

// One argument as the child's run time will read it back: unchanged when it has no space, tab or
// double quote and is not empty; otherwise enclosed in double quotes when it has a space or a
// tab or is empty, every double quote inside preceded by a backslash, and the backslashes before
// each escaped quote and before the closing quote doubled.
std::string quote_argument(std::string_view argument);

// One item of a command line: an ordinary argument, quoted by the rule above, or a raw piece
// written exactly as it is (for programs such as explorer.exe that read their own syntax).
struct CommandLinePiece {
  std::string text;
  bool raw = false;
};

// The program (quoted as an argument) followed by the pieces, each after one space.
std::string build_command_line(std::string_view program,
                               const std::vector<CommandLinePiece>& pieces);

// The same for ordinary arguments only.
std::vector<CommandLinePiece> ordinary_arguments(const std::vector<std::string>& arguments);

}  // namespace clw::platform::windows
