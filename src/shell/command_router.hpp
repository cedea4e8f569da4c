// Where the page's calls go: names that begin with "plugin:" to the shell's built-in commands,
// after the allow-list check; every other name to the application's command handler, and when
// that does not know the name, a not-found error that names the command.
#pragma once

#include "shell/app_context.hpp"
#include "shell/invocation.hpp"

namespace clw::shell {

// The application's handler: true when it took the call (and answers it), false otherwise.
using CommandHandler = bool (*)(Invocation& invocation);

class CommandRouter {
 public:
  CommandRouter(const AppContext& context, CommandHandler handler) : context_(context), handler_(handler) {}

  // Answers every call exactly once (now or, for the application's asynchronous commands, later).
  // Called on the UI thread, or on a worker for a large message; the page's listeners are changed
  // on the UI thread either way.
  void route(Invocation invocation) const;

 private:
  void run_builtin(Invocation& invocation) const;
  const AppContext& context_;
  CommandHandler handler_;
};

std::string not_found_text(std::string_view command);

}  // namespace clw::shell
