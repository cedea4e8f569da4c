// Many real downloads (yt-dlp and ffmpeg on a loopback server), each aborted at a random moment:
// before yt-dlp is stored, while it downloads, while ffmpeg merges or converts, and racing the
// download's own end. After each: no process of that download is left, and it sent at most one
// final event — none when the cancel took its process, exactly one "complete" otherwise.
// CLW_STRESS_DOWNLOADS sets the number of downloads (50 by default); CLW_STRESS_SEED replays a run.
#include "download_harness.hpp"
#include "media_server.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

using clw::downloader::DownloadRequest;
using clw::test::DownloadHarness;
using namespace std::chrono_literals;

int env_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

struct Outcome {
  bool cancelled = false;
  int final_events = 0;
  std::string last_status;
  std::string leftovers;
};

Outcome download_and_abort(const DownloadRequest& request, std::chrono::milliseconds abort_after) {
  DownloadHarness harness;
  auto download = harness.start("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", request);
  std::this_thread::sleep_for(abort_after);
  Outcome outcome;
  outcome.cancelled = harness.cancel();
  clw::test::result_of(download, 120s);
  for (const auto& status : harness.statuses()) {
    if (status == "complete" || status == "error") ++outcome.final_events;
    outcome.last_status = status;
  }
  outcome.leftovers = clw::test::leftovers_after(request.output_dir + "/", 10s);
  return outcome;
}

std::chrono::milliseconds time_of_full_download(const DownloadRequest& request) {
  DownloadHarness harness;
  const auto start = std::chrono::steady_clock::now();
  auto download = harness.start("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", request);
  clw::test::result_of(download, 120s);
  EXPECT_EQ(harness.statuses().back(), "complete");
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(DownloadStress, RandomAbortsLeaveNoProcessAndAtMostOneFinalEvent) {
  const int downloads = env_number("CLW_STRESS_DOWNLOADS", 50);
  const unsigned seed = static_cast<unsigned>(env_number("CLW_STRESS_SEED", static_cast<int>(std::random_device{}())));
  std::mt19937 random(seed);
  RecordProperty("seed", std::to_string(seed));
  std::cout << "stress seed " << seed << ", " << downloads << " downloads\n";

  clw::test::TempDir media, vaults;
  clw::test::make_media(media.path(), 2);
  clw::test::MediaServer server(media.path(), 256 * 1024);

  // Merging video and audio, and converting to MP3: ffmpeg runs near the end of each.
  const DownloadRequest kinds[] = {
      {server.url("clip.mpd"), "720", false, "mp4", ""},
      {server.url("tone.m4a"), "audio_only", true, "mp3", ""},
  };
  std::chrono::milliseconds full[2];
  for (int k = 0; k < 2; ++k) {
    DownloadRequest request = kinds[k];
    request.output_dir = (vaults.path() / ("full-" + std::to_string(k))).string();
    full[k] = time_of_full_download(request);
  }

  int cancelled = 0;
  for (int i = 0; i < downloads; ++i) {
    const int k = i % 2;
    DownloadRequest request = kinds[k];
    request.output_dir = (vaults.path() / ("run-" + std::to_string(i))).string();
    // Up to a fifth past the usual end, so that some cancels race the download's own end.
    const auto abort_after = std::chrono::milliseconds(
        std::uniform_int_distribution<long>(0, full[k].count() * 6 / 5)(random));
    SCOPED_TRACE("download " + std::to_string(i) + " aborted after " + std::to_string(abort_after.count()) + " ms");

    const Outcome outcome = download_and_abort(request, abort_after);
    EXPECT_EQ(outcome.leftovers, "");
    if (outcome.cancelled) {
      ++cancelled;
      EXPECT_EQ(outcome.final_events, 0);
    } else {
      EXPECT_EQ(outcome.final_events, 1);
      EXPECT_EQ(outcome.last_status, "complete");
    }
  }
  std::cout << cancelled << " of " << downloads << " downloads were stopped by their cancel; full runs took "
            << full[0].count() << " ms (video) and " << full[1].count() << " ms (audio)\n";
}

}  // namespace
