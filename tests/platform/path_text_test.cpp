#include "platform/path_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PathToText, KeepsUtf8AndReplacesUndecodableBytes) {
  EXPECT_EQ(clw::platform::path_to_text("/home/j\xC3\xBCrgen/../bin/yt-dlp"),
            "/home/j\xC3\xBCrgen/../bin/yt-dlp");
  EXPECT_EQ(clw::platform::path_to_text("/tmp/latin1-\xE9t\xE9"),
            "/tmp/latin1-\xEF\xBF\xBDt\xEF\xBF\xBD");
}

}  // namespace
