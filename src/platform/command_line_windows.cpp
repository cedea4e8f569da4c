/*
 * Joins a program and its pieces into one command-line string, quoting the program and each
 * non-raw piece separately; plain argument lists can first be wrapped as non-raw pieces.
 */
#include "platform/command_line_windows.hpp"

namespace clw::platform::windows {

std::string quote_argument(std::string_view argument) {
  const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (enclose) out.push_back('"');
  // Length of the backslash run just before the current character. The run is already in the
  // output, so only extras are added: one backslash and a quote come out as three backslashes and
  // the quote.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote double, and one more escapes the quote itself.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out.push_back(c);
  }
  // Backslashes before the closing quote double so that they stay literal.
  if (enclose) {
    out.append(backslashes, '\\');
    out.push_back('"');
  }
  return out;
}

std::string build_command_line(std::string_view program,
                               const std::vector<CommandLinePiece>& pieces) {
  std::string line = quote_argument(program);
  for (const CommandLinePiece& piece : pieces) {
    line.push_back(' ');
    // An empty raw piece adds nothing after its separating space.
    line.append(piece.raw ? piece.text : quote_argument(piece.text));
  }
  return line;
}

std::vector<CommandLinePiece> ordinary_arguments(const std::vector<std::string>& arguments) {
  std::vector<CommandLinePiece> pieces;
  pieces.reserve(arguments.size());
  for (const std::string& argument : arguments) pieces.push_back({argument, false});
  return pieces;
}

}  // namespace clw::platform::windows
