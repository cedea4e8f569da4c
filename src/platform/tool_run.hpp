// Short, blocking runs of an outside tool (yt-dlp's version, update and JSON dump; the search-path
// lookup on Windows): empty standard input, both outputs captured completely while it runs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace clw::platform {

struct ToolRunOptions {
  // Windows: start with CREATE_NO_WINDOW. yt-dlp always gets it; `where` does not. No effect on POSIX.
  bool hide_console = true;
};

struct ToolRunResult {
  int exit_code = -1;  // a child ended by a signal reports 128 + the signal number
  std::string out;     // standard output, raw bytes
  std::string err;     // standard error, raw bytes
};

// Runs `program` with `args` (each one argument; never through a shell), in the program's own
// environment and working folder, and waits for its end without a time limit. Both outputs are
// read at the same time so that neither can block the other. Fails only when the child cannot
// be started, with the system's error text.
std::expected<ToolRunResult, std::string> run_tool(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const ToolRunOptions& options = {});

}  // namespace clw::platform
