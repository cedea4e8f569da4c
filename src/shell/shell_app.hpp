// The web-view application shell over WebKitGTK: builds the application from a builder and the
// application context, opens the window, serves the embedded files, carries the page's commands
// and the backend's events, and runs the window loop on the calling thread.
#pragma once

#include "shell/app_context.hpp"
#include "shell/command_router.hpp"

#include <expected>
#include <string>

namespace clw::shell {

struct Builder {
  using SetupFn = void (*)(const AppHandle& app);

  // The shell's defaults: a setup step that does nothing and a handler that handles no command.
  SetupFn setup = [](const AppHandle&) {};
  CommandHandler invoke_handler = [](Invocation&) { return false; };

  Builder& setup_hook(SetupFn fn) {
    setup = fn;
    return *this;
  }
  Builder& command_handler(CommandHandler handler) {
    invoke_handler = handler;
    return *this;
  }
};

// Creates the window `main` (whose page starts loading), then calls the setup step, then runs the
// window loop until the window is closed. An error when the application cannot be built (no
// display, for one).
std::expected<void, std::string> run_application(Builder builder, AppContext context);

}  // namespace clw::shell
