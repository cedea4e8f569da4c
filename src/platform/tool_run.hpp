// Short, blocking runs of an outside tool (yt-dlp's version, update and JSON dump; the search-path
// lookup on Windows): empty standard input, both outputs captured completely while it runs.
#pragma once

#include "platform/tool_stop.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace clw::platform {

struct ToolRunOptions {
  // Windows: start with CREATE_NO_WINDOW. yt-dlp always gets it; `where` does not. No effect on POSIX.
  bool hide_console = true;
  // Lets another thread stop the run (a newer inspection); none when only the exit may.
  std::shared_ptr<ToolStopper> stopper = nullptr;
};

// The failure of a run that was stopped, before it started or while it ran.
inline constexpr const char* tool_run_stopped = "the tool run was stopped";

struct ToolRunResult {
  int exit_code = -1;  // a child ended by a signal reports 128 + the signal number
  std::string out;     // standard output, raw bytes
  std::string err;     // standard error, raw bytes
};

// Runs `program` with `args` (each one argument; never through a shell), in the program's own
// environment and working folder, and waits for its end without a time limit. Both outputs are
// read at the same time so that neither can block the other. The child runs in a process group
// (Windows: a job) of its own, so that stopping the run (its stopper, or the program's exit,
// however the program ends) ends it together with everything it started; what it left running
// ends when it does. Fails with the system's error text when the
// child cannot be started, and with `tool_run_stopped` when the run was stopped.
std::expected<ToolRunResult, std::string> run_tool(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const ToolRunOptions& options = {});

}  // namespace clw::platform
