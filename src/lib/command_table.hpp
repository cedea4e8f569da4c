// The command table: the names, kinds and page arguments of the ten commands, each bound to its
// body. The one place where the dispatcher learns what a command needs.
#pragma once

#include "lib/command_args.hpp"
#include "lib/commands.hpp"

#include <span>
#include <string_view>
#include <vector>

namespace clw::lib {

struct CommandSpec {
  // synchronous: runs on the calling thread (the UI thread) and answers before dispatch returns.
  // waits_on_tools: a synchronous body that runs a tool or waits on D-Bus; it runs on the shell's
  // tool threads and answers from there, so the window never waits for it.
  // asynchronous: a task on the asynchronous runtime.
  enum class Kind { synchronous, waits_on_tools, asynchronous };
  using SyncBody = CommandResult (*)(std::vector<ArgValue>& args);
  using AsyncBody = asio::awaitable<CommandResult> (*)(shell::AppHandle app, std::vector<ArgValue> args);

  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args;  // the page's arguments, in the order they are taken
  SyncBody sync_body = nullptr;  // synchronous and waits_on_tools
  AsyncBody async_body = nullptr;
};

std::span<const CommandSpec> command_table();

}  // namespace clw::lib
