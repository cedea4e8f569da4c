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

void run_synchronous(const CommandSpec& spec, shell::Invocation& invocation) {
  auto args = take_arguments(spec.name, invocation.body, spec.args);
  if (!args) return invocation.responder.reject(args.error());
  CommandResult result;
  try {
    result = spec.sync_body(*args);
  } catch (...) {
    result = std::unexpected(failure_text(std::current_exception()));
  }
  invocation.responder.respond(std::move(result));
}

asio::awaitable<void> run_asynchronous(CommandSpec spec, shell::Invocation invocation) {
  auto args = take_arguments(spec.name, invocation.body, spec.args);
  if (!args) co_return invocation.responder.reject(args.error());
  CommandResult result;
  try {
    result = co_await spec.async_body(invocation.app, std::move(*args));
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
  if (spec->kind == CommandSpec::Kind::synchronous) {
    run_synchronous(*spec, invocation);
  } else if (spec->kind == CommandSpec::Kind::waits_on_tools) {
    auto executor = invocation.app.tool_executor();
    asio::post(executor, [spec = *spec, invocation = std::move(invocation)]() mutable { run_synchronous(spec, invocation); });
  } else {
    auto executor = invocation.app.executor();
    asio::co_spawn(executor, run_asynchronous(*spec, std::move(invocation)), asio::detached);
  }
  return true;
}

bool dispatch_command(shell::Invocation& invocation) { return dispatch_with(command_table(), invocation); }

}  // namespace clw::lib
