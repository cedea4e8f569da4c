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
  using ExitFn = void (*)(const AppHandle& app);
  using PageGoneFn = void (*)(const AppHandle& app);

  // The shell's defaults: setup and exit steps that do nothing and a handler that handles no
  // command.
  SetupFn setup = [](const AppHandle&) {};
  ExitFn exit = [](const AppHandle&) {};
  PageGoneFn page_gone = [](const AppHandle&) {};
  CommandHandler invoke_handler = [](Invocation&) { return false; };

  Builder& setup_hook(SetupFn fn) {
    setup = fn;
    return *this;
  }
  // Runs once the window loop has ended (the window closed, or SIGTERM or SIGINT arrived) and the
  // window has gone from the screen, while the asynchronous runtime still runs: the place to stop
  // what the application started.
  Builder& exit_hook(ExitFn fn) {
    exit = fn;
    return *this;
  }
  // Runs on the UI thread when the page goes (a new document replaced it, or its web process
  // ended): the place to stop what it started and can no longer see or stop.
  Builder& page_gone_hook(PageGoneFn fn) {
    page_gone = fn;
    return *this;
  }
  Builder& command_handler(CommandHandler handler) {
    invoke_handler = handler;
    return *this;
  }
};

// Creates the window `main` (whose page starts loading), then calls the setup step, then runs the
// window loop until the window is closed or SIGTERM or SIGINT arrives, then calls the exit step
// and stops the runtime, and returns once the web engine has ended (and written the page's local
// storage). A start while another copy runs for the same data folder only brings that copy's
// window to the front and returns at once. An error when the application cannot be built (no
// display, for one).
std::expected<void, std::string> run_application(Builder builder, AppContext context);

}  // namespace clw::shell
