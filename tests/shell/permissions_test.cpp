/*
 * Checks the program's real permission data and the router that enforces it. The first tests count
 * the manifests and resolved commands and ask CommandAuthority about single commands. The fixture
 * then routes calls through a CommandRouter built on the same data: the allow list is asked before
 * a built-in plugin command answers, and other names go to the handler. Events sent by the
 * built-ins reach `delivered` once the queue is drained.
 */
#include "app/app_data.hpp"
#include "shell/command_router.hpp"
#include "support/test_main_queue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>

namespace {

using namespace clw::shell;
using Json = nlohmann::ordered_json;

// The exact totals make any change to the permission data show up here, so they must be updated
// together with it.
TEST(Permissions, ElevenManifestsDefine328Permissions) {
  const auto manifests = clw::app::make_permission_manifests();
  EXPECT_EQ(manifests.size(), 11u);
  std::size_t total = 0;
  for (const auto& manifest : manifests) total += manifest.permissions.size();
  EXPECT_EQ(total, 328u);
}

TEST(Permissions, TheCapabilityResolvesTo92CommandsForWindowMain) {
  const auto acl = clw::app::make_resolved_acl();
  ASSERT_EQ(acl.allowed.size(), 92u);
  EXPECT_TRUE(acl.denied.empty());
  EXPECT_FALSE(acl.app_commands_have_permissions);
  std::map<std::string, int> per_module;
  for (const auto& entry : acl.allowed) {
    EXPECT_EQ(entry.window_pattern, "main");
    EXPECT_EQ(entry.context, ExecutionContext::local);
    ASSERT_TRUE(entry.command.starts_with("plugin:"));
    // Cuts out the module name: `plugin:` has 7 characters, so in `plugin:event|listen` the bar is
    // at 12 and the 12 - 7 = 5 characters from 7 on give `event`.
    per_module[entry.command.substr(7, entry.command.find('|') - 7)]++;
  }
  // The counts add up to the 92 commands above, so a command moved from one module to another
  // fails here although the total stays the same.
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                                    {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}}));
  const CommandAuthority authority(acl);
  EXPECT_TRUE(authority.allows("plugin:event|listen", "main", ExecutionContext::local));
  EXPECT_TRUE(authority.allows("plugin:window|internal_toggle_maximize", "main", ExecutionContext::local));
  // The same command is refused for another window label or for a remote context: command, window
  // and context must all match.
  EXPECT_FALSE(authority.allows("plugin:event|listen", "other", ExecutionContext::local));
  EXPECT_FALSE(authority.allows("plugin:event|listen", "main", ExecutionContext::remote));
  // Matching is exact in case as well, so `Listen` is refused although `listen` is allowed.
  for (const char* refused : {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|close",
                              "plugin:webview|create_webview_window", "plugin:log|log", "plugin:event|Listen"})
    EXPECT_FALSE(authority.allows(refused, "main", ExecutionContext::local)) << refused;
}

TEST(Permissions, GlobPatterns) {
  // `*` stands for any run of characters and `?` for one; the rest must match the whole text, case
  // included.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true}, {"main", "mains", false}, {"main", "Main", false}, {"*", "anything", true},
      {"ma?n", "main", true}, {"m*n", "main", true},    {"m*x", "main", false},  {"", "", true},
  };
  for (const auto& [pattern, text, matches] : cases) EXPECT_EQ(glob_match(pattern, text), matches) << pattern << " " << text;
}

// The router with the real context data and a handler that knows one command.
struct RouterTest : ::testing::Test {
  std::shared_ptr<clw::test::TestMainQueue> queue = std::make_shared<clw::test::TestMainQueue>();
  AppHandle app{std::make_shared<AppCore>(queue, 1)};
  AppContext context;
  std::vector<std::pair<std::uint64_t, Json>> delivered;

  // The order matters: the package info is read from the config, and the authority is built from
  // the resolved list. The version is dereferenced unchecked, so the config must hold a valid one.
  void SetUp() override {
    context.config = clw::app::make_app_config();
    context.package_info.name = context.config.product_name;
    context.package_info.version = *parse_semantic_version(context.config.version);
    context.acl = clw::app::make_resolved_acl();
    context.authority = std::make_shared<const CommandAuthority>(context.acl);
    app.events().set_page_sink([this](std::uint64_t id, const Json& event) { delivered.emplace_back(id, event); });
  }
  // Routes one command and returns its success flag and value. The responder fulfils a local
  // promise, so get() waits for the answer; nothing drains the queue meanwhile, so a command that
  // replied only from a queued task would block here.
  std::pair<bool, Json> call(std::string command, Json args = Json::object()) {
    std::promise<std::pair<bool, Json>> answer;
    auto future = answer.get_future();
    CommandRouter router(context, [](Invocation& invocation) {
      // Returning false tells the router that the name is unknown, which it turns into the `not
      // found` error.
      if (invocation.command != "known") return false;
      invocation.responder.resolve("handled");
      return true;
    });
    router.route(Invocation{.command = std::move(command),
                            .body = std::move(args),
                            .responder = Responder([&](bool ok, Json value) { answer.set_value({ok, std::move(value)}); }),
                            .app = app});
    return future.get();
  }
};

TEST_F(RouterTest, BuiltInsAnswerAfterTheAllowListAndOtherNamesGoToTheHandler) {
  // The rows follow the stages of routing: a plugin command off the list fails with the ACL
  // message even if it does not exist, while `inner_size` passes the list but has no built-in.
  // `known` needs no entry in the list. Bad arguments are reported by name.
  const std::tuple<const char*, Json, bool, Json> cases[] = {
      {"plugin:app|version", Json::object(), true, "1.0.0"},
      {"plugin:app|name", Json::object(), true, "Clipwarden"},
      {"plugin:app|identifier", Json::object(), true, "com.clipwarden.app"},
      {"plugin:window|title", Json::object(), true, "Clipwarden"},
      {"plugin:window|set_title", Json{{"value", "x"}}, false, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:nothing", Json::object(), false, "Command plugin:nothing not allowed by ACL"},
      {"plugin:window|inner_size", Json::object(), false, "plugin:window|inner_size is not supported by this shell"},
      {"known", Json::object(), true, "handled"},
      {"unknown", Json::object(), false, "Command unknown not found"},
      {"plugin:event|listen", Json{{"event", "bad name!"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}, false,
       "invalid args `event` for command `plugin:event|listen`: Event name must include only alphanumeric characters, "
       "`-`, `/`, `:` and `_`."},
      {"plugin:event|listen", Json{{"event", "e"}, {"target", {{"kind", "Any"}}}}, false,
       "invalid args `handler` for command `plugin:event|listen`: expected a non-negative integer"},
  };
  for (const auto& [command, args, ok, value] : cases) {
    EXPECT_EQ(call(command, args), std::make_pair(ok, value)) << command;
  }
}

TEST_F(RouterTest, ListenEmitAndUnlistenThroughTheBuiltIns) {
  auto [ok, id] = call("plugin:event|listen", Json{{"event", "download-progress"}, {"target", {{"kind", "Any"}}}, {"handler", 77}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(call("plugin:event|emit", Json{{"event", "download-progress"}, {"payload", {{"a", 1}}}}), std::make_pair(true, Json(nullptr)));
  // The payload is left out here, and the listener must receive null in its place.
  EXPECT_EQ(call("plugin:event|emit_to", Json{{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "download-progress"}}),
            std::make_pair(true, Json(nullptr)));
  queue->drain();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].first, 77u);
  // The id in the event is the one `listen` answered with, which the page needs to unlisten.
  EXPECT_EQ(delivered[0].second, (Json{{"event", "download-progress"}, {"id", id}, {"payload", {{"a", 1}}}}));
  EXPECT_EQ(delivered[1].second["payload"], Json(nullptr));
  EXPECT_EQ(call("plugin:event|unlisten", Json{{"event", "download-progress"}, {"eventId", id}}), std::make_pair(true, Json(nullptr)));
  call("plugin:event|emit", Json{{"event", "download-progress"}});
  queue->drain();
  // `delivered` was not cleared, so a count still at 2 shows that the emit after `unlisten`
  // reached no one.
  EXPECT_EQ(delivered.size(), 2u);
}

}  // namespace
