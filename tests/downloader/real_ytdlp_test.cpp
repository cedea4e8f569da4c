// The real yt-dlp from the system packages. Its self-update is run with every proxy variable
// pointing at a closed loopback port, so it fails without reaching the internet.
#include "downloader/sidecar_mgr.hpp"
#include "platform/tool_run.hpp"
#include "platform/utf8.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

using clw::test::ScopedEnv;

TEST(RealYtdlp, IsFoundAndReportsItsVersion) {
  const auto ytdlp = clw::downloader::find_binary("yt-dlp");
  // ASSERT, not EXPECT: it ends the test here, before an empty result is dereferenced below.
  ASSERT_TRUE(ytdlp.has_value()) << "yt-dlp is not installed";
  const std::string version = clw::downloader::get_ytdlp_version(*ytdlp);
  // regex_match must cover the whole string, so a stray newline or prefix fails: 2025.01.15 and
  // 2025.01.15.2 match, 2025.1.15 does not.
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d{4}\.\d{2}\.\d{2}(\.\d+)?)"))) << version;
}

TEST(RealYtdlp, FailedSelfUpdateJoinsItsOwnTwoOutputs) {
  const auto ytdlp = clw::downloader::find_binary("yt-dlp");
  ASSERT_TRUE(ytdlp.has_value()) << "yt-dlp is not installed";
  const char* closed_port = "http://127.0.0.1:9";
  // Lives until the test ends, so the direct run and the update below see the same environment.
  ScopedEnv proxies[] = {{"http_proxy", closed_port}, {"https_proxy", closed_port},
                         {"HTTP_PROXY", closed_port}, {"HTTPS_PROXY", closed_port},
                         {"all_proxy", closed_port},  {"ALL_PROXY", closed_port},
                         {"no_proxy", nullptr},       {"NO_PROXY", nullptr}};

  // This run supplies the expected text, so the test does not depend on yt-dlp's wording.
  const auto direct = clw::platform::run_tool(*ytdlp, {"-U"});
  ASSERT_TRUE(direct.has_value()) << direct.error();
  ASSERT_NE(direct->exit_code, 0) << "self-update succeeded offline: " << direct->out;
  // With an empty err, the comparison below could not show that both outputs are joined.
  ASSERT_FALSE(direct->err.empty());

  const auto update = clw::downloader::run_ytdlp_update(*ytdlp);
  ASSERT_FALSE(update.has_value()) << *update;
  // Order matters: out "A" and err "B" must give "A: B".
  EXPECT_EQ(update.error(), clw::utf8::decode_lossy(direct->out) + ": " +
                                clw::utf8::decode_lossy(direct->err));
}

}  // namespace
