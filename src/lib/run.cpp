#include "lib/run.hpp"

#include "app/app_data.hpp"
#include "lib/commands.hpp"
#include "lib/dispatch_command.hpp"
#include "lib/inner.hpp"
#include "lib/setup_hook.hpp"
#include "platform/stack_thread.hpp"
#include "platform/tool_stop.hpp"
#include "shell/shell_app.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace clw::lib {

namespace {

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Closing never waits on a tool: every tool run (an inspection, an update, a version query, a
// search-path lookup) ends at once with what it started, so the tool lanes are free to join;
// then the downloads are stopped and clean up after themselves.
void stop_at_exit(const shell::AppHandle& app) {
  platform::stop_all_tool_runs();
  stop_downloads_at_exit(app);
}

}  // namespace

shell::AppContext build_context_on_thread(shell::AssetTable assets,
                                          std::function<shell::AppContext(shell::AssetTable)> build,
                                          std::size_t stack_size) {
  std::optional<shell::AppContext> context;
  std::string failure;
  auto thread = platform::StackThread::start(stack_size, "app-context", [&] {
    try {
      context = build(std::move(assets));
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown failure";
    }
  });
  if (!thread) fail_start("unable to create thread with 8MiB stack: " + thread.error());
  thread->join();
  if (!context) fail_start("the generated application context failed during its creation: " + failure);
  return std::move(*context);
}

void run() {
  shell::Builder builder;
  builder.setup_hook(setup_hook)
      .exit_hook(stop_at_exit)
      .page_gone_hook(stop_downloads_of_gone_page)
      .command_handler(dispatch_command);
  auto assets = app::make_asset_table();
  auto context = build_context_on_thread(assets, inner);
  auto result = shell::run_application(builder, std::move(context));
  if (!result) fail_start("error while running the Clipwarden application: " + result.error());
}

}  // namespace clw::lib
