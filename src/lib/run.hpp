// The program's start: builds the application and hands control to the shell.
#pragma once

#include "shell/app_context.hpp"

#include <cstddef>
#include <functional>

namespace clw::lib {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds, runs, and returns once the window loop has ended. Exits the process with code 101 when
// the context cannot be built or the shell fails to run.
void run();

// Runs `build` on a thread of its own with a stack of `stack_size` bytes and waits for it. When
// the thread cannot be created, or `build` fails, writes one line to standard error and ends the
// process with exit code 101.
shell::AppContext build_context_on_thread(shell::AssetTable assets,
                                          std::function<shell::AppContext(shell::AssetTable)> build,
                                          std::size_t stack_size = kContextThreadStack);

}  // namespace clw::lib
