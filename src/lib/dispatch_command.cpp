#include "lib/dispatch_command.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <exception>

namespace clw::lib {

namespace {

// A failure that escapes a body still answers the page instead of ending the program.
std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the command failed";
  }
}

// A call as it arrived: its arguments, taken on the calling thread, and what its arrival step
// marked for the body.
struct ArrivedCall {
  std::expected<std::vector<ArgValue>, std::string> args;
  ArrivalTicket ticket = 0;
};

// Runs on the calling thread, in the order the calls arrive. A call whose arguments cannot be
// taken does nothing more here; its answer still comes from where its body would run.
ArrivedCall arrive(const CommandSpec& spec, const shell::Invocation& invocation) {
  ArrivedCall call{take_arguments(spec.name, invocation.body, spec.args)};
  if (call.args && spec.on_arrival) call.ticket = spec.on_arrival(invocation.app);
  return call;
}

void run_synchronous(const CommandSpec& spec, shell::Invocation& invocation, ArrivedCall call) {
  if (!call.args) return invocation.responder.reject(call.args.error());
  CommandResult result;
  try {
    result = spec.sync_body(*call.args, call.ticket);
  } catch (...) {
    result = std::unexpected(failure_text(std::current_exception()));
  }
  invocation.responder.respond(std::move(result));
}

asio::awaitable<void> run_asynchronous(CommandSpec spec, shell::Invocation invocation, ArrivedCall call) {
  if (!call.args) co_return invocation.responder.reject(call.args.error());
  CommandResult result;
  try {
    result = co_await spec.async_body(invocation.app, std::move(*call.args), call.ticket);
  } catch (...) {
    result = std::unexpected(failure_text(std::current_exception()));
  }
  invocation.responder.respond(std::move(result));
}

}  // namespace

bool dispatch_with(std::span<const CommandSpec> table, shell::Invocation& invocation) {
  const auto spec = std::find_if(table.begin(), table.end(),
                                 [&](const CommandSpec& s) { return s.name == invocation.command; });
  if (spec == table.end()) return false;
  auto call = arrive(*spec, invocation);
  if (spec->kind == CommandSpec::Kind::synchronous) {
    run_synchronous(*spec, invocation, std::move(call));
  } else if (spec->kind == CommandSpec::Kind::waits_on_tools) {
    auto executor = invocation.app.tool_executor(spec->lane);
    asio::post(executor, [spec = *spec, invocation = std::move(invocation), call = std::move(call)]() mutable {
      run_synchronous(spec, invocation, std::move(call));
    });
  } else {
    auto executor = invocation.app.executor();
    asio::co_spawn(executor, run_asynchronous(*spec, std::move(invocation), std::move(call)), asio::detached);
  }
  return true;
}

bool dispatch_command(shell::Invocation& invocation) { return dispatch_with(command_table(), invocation); }

}  // namespace clw::lib
