// Inspection with the real yt-dlp from the system packages against pages served on 127.0.0.1.
#include "downloader/metadata.hpp"
#include "downloader/sidecar_mgr.hpp"

#include "loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using clw::downloader::fetch_metadata;
using clw::downloader::VideoMetadata;
using clw::test::LoopbackHttpServer;

// A watch page whose schema.org VideoObject carries all five values of the video card; the
// generic extractor follows its contentUrl to the clip and keeps the page's values.
std::string watch_page(const LoopbackHttpServer& server) {
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Loopback watch page</title>
<script type="application/ld+json">
{"@context": "https://schema.org", "@type": "VideoObject",
 "name": "Loopback Quest \u00e9pisode 1 \ud83c\udfae",
 "description": "A clip served on the loopback interface",
 "author": {"@type": "Person", "name": "Pixel Channel"},
 "duration": "PT3M32S",
 "thumbnailUrl": ")" + server.url("/thumb.jpg") + R"(",
 "uploadDate": "2024-01-02",
 "contentUrl": ")" + server.url("/clip.mp4") + R"(",
 "encodingFormat": "video/mp4",
 "interactionStatistic": {"@type": "InteractionCounter",
   "interactionType": {"@type": "WatchAction"}, "userInteractionCount": 1250000}}
</script></head><body><h1>Loopback Quest</h1></body></html>
)";
}

// gtest builds a new fixture for each test, so each one has its own server and pages.
class RealYtdlpInspection : public testing::Test {
 protected:
  void SetUp() override {
    const auto found = clw::downloader::find_binary("yt-dlp");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests never run with an
    // empty tool path.
    ASSERT_TRUE(found.has_value()) << "yt-dlp is not installed";
    ytdlp_ = *found;
    server_.serve("/watch.html", {"text/html; charset=utf-8", watch_page(server_)});
    server_.serve("/clip.mp4", {"video/mp4", std::string(4096, '\0')});
  }

  std::filesystem::path ytdlp_;
  LoopbackHttpServer server_;
};

// Expected values differ in form from the page's: "PT3M32S" becomes 3 * 60 + 32 = 212.0 seconds,
// and the escaped title arrives as UTF-8 bytes. webpage_url must be the watch page, not the clip
// that contentUrl leads to.
TEST_F(RealYtdlpInspection, ReadsTheVideoObjectOfAWatchPage) {
  const auto result = fetch_metadata(ytdlp_, server_.url("/watch.html"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (VideoMetadata{.title = "Loopback Quest \xC3\xA9pisode 1 \xF0\x9F\x8E\xAE",
                                    .uploader = "Pixel Channel",
                                    .duration = 212.0,
                                    .view_count = 1250000,
                                    .thumbnail = server_.url("/thumb.jpg"),
                                    .webpage_url = server_.url("/watch.html")}));
}

// Both failures must carry yt-dlp's message from its "ERROR: " on, without the line break that
// ends it.
TEST_F(RealYtdlpInspection, PassesOnYtDlpsOwnErrorText) {
  const auto missing = fetch_metadata(ytdlp_, server_.url("/no-such-page"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("ERROR: ")) << missing.error();
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  EXPECT_FALSE(missing.error().ends_with("\n"));

  // After "--" a text beginning with "-" is a link to yt-dlp, not an option.
  const auto dash = fetch_metadata(ytdlp_, "-U");
  ASSERT_FALSE(dash.has_value());
  EXPECT_TRUE(dash.error().starts_with("ERROR: ")) << dash.error();
  // Taken as an option, "-U" would ask yt-dlp to update itself; this text shows that it was
  // treated as a link.
  EXPECT_NE(dash.error().find("'-U' is not a valid URL"), std::string::npos) << dash.error();
}

}  // namespace
