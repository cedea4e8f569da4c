// The command handler that `run` installs in the shell: finds which of the ten commands the page
// called, takes its arguments, and runs it (quick synchronous commands at once on the calling
// thread, the UI thread; those that wait on a tool or D-Bus on the shell's tool lanes;
// asynchronous ones as detached tasks on the application's runtime).
#pragma once

#include "lib/command_table.hpp"
#include "shell/invocation.hpp"

#include <span>

namespace clw::lib {

// True when the name is one of the ten commands; the call is then answered (now, or later by the
// command's task), and the invocation has been taken over. False, with the invocation untouched
// and unanswered, for any other name: the shell answers it with its not-found error.
bool dispatch_command(shell::Invocation& invocation);

// The same over another table (tests).
bool dispatch_with(std::span<const CommandSpec> table, shell::Invocation& invocation);

}  // namespace clw::lib
