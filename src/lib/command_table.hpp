// The command table: the names, kinds and page arguments of the ten commands, each bound to its
// body. The one place where the dispatcher learns what a command needs.
#pragma once

#include "lib/command_args.hpp"
#include "lib/commands.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace clw::lib {

// What a command's arrival step marked for its body: the download a start entered or a cancel
// stopped, an inspection's place in line. 0 when there is none.
using ArrivalTicket = std::uint64_t;

struct CommandSpec {
  // synchronous: runs on the calling thread (the UI thread) and answers before dispatch returns.
  // waits_on_tools: a synchronous body that runs a tool or waits on D-Bus; it runs on its tool
  // lane and answers from there, so the window never waits for it.
  // asynchronous: a task on the asynchronous runtime.
  enum class Kind { synchronous, waits_on_tools, asynchronous };
  using SyncBody = CommandResult (*)(std::vector<ArgValue>& args, ArrivalTicket ticket);
  using AsyncBody = asio::awaitable<CommandResult> (*)(shell::AppHandle app, std::vector<ArgValue> args,
                                                      ArrivalTicket ticket);
  // Runs on the calling thread as the call arrives, once its arguments are taken and before any
  // thread runs its body: what must follow the order in which the page sent its calls (a cancel
  // reaches every start sent before it; the newest inspection replaces the older ones) is done
  // here, whichever body then runs first.
  using ArrivalStep = ArrivalTicket (*)(const shell::AppHandle& app);

  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args = {};  // the page's arguments, in the order they are taken
  SyncBody sync_body = nullptr;  // synchronous and waits_on_tools
  AsyncBody async_body = nullptr;
  shell::ToolLane lane = shell::ToolLane::status;  // waits_on_tools
  ArrivalStep on_arrival = nullptr;
};

std::span<const CommandSpec> command_table();

}  // namespace clw::lib
