/*
 * Pins the exact text that to_json makes of an AppInfo, compared as whole strings, so a renamed,
 * dropped or reordered key fails here just as a wrong value does.
 */
#include "downloader/sidecar_mgr.hpp"

#include <gtest/gtest.h>

namespace {

using clw::downloader::AppInfo;
using clw::downloader::to_json;

TEST(AppInfoJson, AllSixKeysInOrderEvenWhenEmpty) {
  const AppInfo missing_ytdlp{.ytdlp_ready = false,
                              .ytdlp_version = "Not installed",
                              .ytdlp_path = "",
                              .ffmpeg_ready = true,
                              .ffmpeg_path = "/usr/bin/ffmpeg",
                              .default_download_dir = "/home/me/Downloads/Clipwarden"};
  EXPECT_EQ(to_json(missing_ytdlp),
            R"({"ytdlp_ready":false,"ytdlp_version":"Not installed","ytdlp_path":"",)"
            R"("ffmpeg_ready":true,"ffmpeg_path":"/usr/bin/ffmpeg",)"
            R"("default_download_dir":"/home/me/Downloads/Clipwarden"})");
  EXPECT_EQ(to_json(AppInfo{}),
            R"({"ytdlp_ready":false,"ytdlp_version":"","ytdlp_path":"","ffmpeg_ready":false,)"
            R"("ffmpeg_path":"","default_download_dir":""})");
}

TEST(AppInfoJson, EscapesLikeStandardJsonAndKeepsUtf8) {
  AppInfo info;
  info.ytdlp_ready = true;
  info.ytdlp_path = "C:\\Tools\\\"yt\"\tdlp\x01";
  info.default_download_dir = "/home/j\xC3\xBCrgen/\xE2\x98\x85";
  // A raw literal would keep \xC3 as four characters, so the UTF-8 bytes stand in ordinary
  // literals between the raw ones.
  EXPECT_EQ(to_json(info),
            R"({"ytdlp_ready":true,"ytdlp_version":"",)"
            R"("ytdlp_path":"C:\\Tools\\\"yt\"\tdlp\u0001","ffmpeg_ready":false,)"
            R"("ffmpeg_path":"","default_download_dir":"/home/j)" "\xC3\xBC" "rgen/" "\xE2\x98\x85" R"("})");
}

}  // namespace
