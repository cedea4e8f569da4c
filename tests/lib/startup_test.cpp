/*
 * Starts the application context as the program does and checks the outcome, then checks both ways
 * this can fail. build_context_on_thread runs a builder on a thread of its own and returns the
 * finished context, so the first test wraps lib::inner to measure that thread from inside. The
 * other two tests let the builder throw or ask for an impossible stack, and expect the whole
 * process to end with code 101 and a message.
 */
#include "app/app_data.hpp"
#include "lib/inner.hpp"
#include "lib/run.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>
#include <stdexcept>

namespace {

using namespace clw;

TEST(Startup, TheContextIsBuiltOnANamedThreadWithAn8MiBStack) {
  // Filled in by the builder on the other thread and read only after the call has returned its
  // context.
  std::size_t stack = 0;
  // Linux limits a thread name to 16 bytes including the terminating NUL.
  char name[16] = {};
  auto context = lib::build_context_on_thread(app::make_asset_table(), [&](shell::AssetTable assets) {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    return lib::inner(std::move(assets));
  });
  // The system may give more stack than was asked for, so this is a lower bound.
  EXPECT_GE(stack, lib::kContextThreadStack);
  EXPECT_STREQ(name, "app-context");

  EXPECT_EQ(context.config.product_name, "Clipwarden");
  EXPECT_EQ(context.config.identifier, "com.clipwarden.app");
  // The next lines read windows[0], so a missing window must end the test here.
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& window = context.config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Clipwarden");
  EXPECT_EQ(std::make_tuple(window.width, window.height), std::make_tuple(860.0, 680.0));
  EXPECT_EQ(std::make_tuple(window.min_width, window.min_height), std::make_tuple(std::optional(740.0), std::optional(560.0)));
  EXPECT_FALSE(window.max_width || window.max_height || window.center);
  EXPECT_TRUE(window.resizable && window.decorations && window.visible);
  EXPECT_FALSE(context.config.security.csp);
  EXPECT_FALSE(context.config.with_global_bridge);
  EXPECT_EQ(context.config.frontend_dist, "../dist");
  EXPECT_EQ(context.config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}));
  EXPECT_EQ(context.package_info.name, "Clipwarden");
  EXPECT_EQ(shell::to_string(context.package_info.version), "1.0.0");
  // An exact count: granting or removing a command changes it, and this number must follow.
  EXPECT_EQ(context.acl.allowed.size(), 92u);
  ASSERT_TRUE(context.authority);
  EXPECT_TRUE(context.authority->allows("plugin:event|listen", "main", shell::ExecutionContext::local));
  EXPECT_EQ(std::make_tuple(context.default_window_icon.width, context.default_window_icon.height), std::make_tuple(16u, 16u));
  EXPECT_EQ(context.default_window_icon.rgba.size(), 1024u);
  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->fetch("/index.html"));
  EXPECT_FALSE(context.isolation);
  EXPECT_TRUE(context.plugin_scripts.empty());
}

TEST(StartupDeathTest, AFailedContextEndsTheProcessWithCode101) {
  // This style runs the death test in a freshly started process instead of a plain fork, which
  // suits code that creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The return type is written out because a body that only throws would be deduced as void.
  EXPECT_EXIT(lib::build_context_on_thread(app::make_asset_table(),
                                           [](shell::AssetTable) -> shell::AppContext { throw std::runtime_error("boom"); }),
              ::testing::ExitedWithCode(101), "generated application context failed during its creation: boom");
}

TEST(StartupDeathTest, AThreadThatCannotBeCreatedEndsTheProcessWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Half of the largest size_t is more than any address space holds, so creating the thread must
  // fail. The message names 8MiB even though another size was passed.
  EXPECT_EXIT(lib::build_context_on_thread(app::make_asset_table(), lib::inner, std::numeric_limits<std::size_t>::max() / 2),
              ::testing::ExitedWithCode(101), "unable to create thread with 8MiB stack: .+");
}

}  // namespace
