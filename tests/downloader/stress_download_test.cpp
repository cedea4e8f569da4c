// Many real downloads (yt-dlp and ffmpeg on a loopback server), each aborted at a random moment:
// before yt-dlp is stored, while it downloads, while ffmpeg merges or converts, and racing the
// download's own end. After each: no process of that download is left; it sent at most one final
// event — none when the cancel reached it, exactly one "complete" otherwise; and its vault holds
// nothing after a cancel, only the final file after a completion. Aborts sent at once after the
// start are never lost.
// CLW_STRESS_DOWNLOADS sets the number of randomly aborted downloads (200 by default);
// CLW_STRESS_SEED replays a run.
#include "download_harness.hpp"
#include "media_server.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
  std::string final_path;  // of the "complete" event
  std::string leftovers;
  std::vector<std::string> files;  // what the vault holds afterwards
};

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) files.push_back(entry.path().string());
  return files;
}

Outcome download_and_abort(const DownloadRequest& request, std::chrono::milliseconds abort_after) {
  DownloadHarness harness;
  auto download = harness.start("/usr/bin/yt-dlp", "/usr/bin/ffmpeg", request);
  std::this_thread::sleep_for(abort_after);
  Outcome outcome;
  outcome.cancelled = harness.cancel();
  clw::test::result_of(download, 120s);
  for (const auto& event : harness.events()) {
    const std::string status = event["status"];
    if (status == "complete" || status == "error") ++outcome.final_events;
    if (status == "complete" && event["filePath"].is_string()) outcome.final_path = event["filePath"];
    outcome.last_status = status;
  }
  outcome.leftovers = clw::test::leftovers_after(request.output_dir + "/", 10s);
  outcome.files = files_in(request.output_dir);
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
  const int downloads = env_number("CLW_STRESS_DOWNLOADS", 200);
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

  // The abort moments are drawn first, so that a seed replays a run whatever the threads do.
  std::vector<std::chrono::milliseconds> abort_after;
  for (int i = 0; i < downloads; ++i) {
    // Up to twice the time of a lone download (four at a time run slower), so that some cancels
    // race the download's own end and some come after it.
    abort_after.emplace_back(std::uniform_int_distribution<long>(0, full[i % 2].count() * 2)(random));
  }

  // A few downloads at a time, each with its own engine and vault, as separate runs would be.
  std::atomic<int> cancelled = 0;
  const auto worker = [&](int first, int step) {
    for (int i = first; i < downloads; i += step) {
      DownloadRequest request = kinds[i % 2];
      request.output_dir = (vaults.path() / ("run-" + std::to_string(i))).string();
      SCOPED_TRACE("download " + std::to_string(i) + " aborted after " + std::to_string(abort_after[i].count()) + " ms");

      const Outcome outcome = download_and_abort(request, abort_after[i]);
      EXPECT_EQ(outcome.leftovers, "");
      if (outcome.cancelled) {
        ++cancelled;
        EXPECT_EQ(outcome.final_events, 0);
        EXPECT_EQ(outcome.files, std::vector<std::string>{}) << "an aborted download leaves no file";
      } else {
        EXPECT_EQ(outcome.final_events, 1);
        EXPECT_EQ(outcome.last_status, "complete");
        EXPECT_EQ(outcome.files, std::vector<std::string>{outcome.final_path}) << "only the final file stays";
      }
    }
  };
  constexpr int parallel = 4;
  std::vector<std::thread> workers;
  for (int w = 0; w < parallel; ++w) workers.emplace_back(worker, w, parallel);
  for (auto& thread : workers) thread.join();
  std::cout << cancelled.load() << " of " << downloads << " downloads were stopped by their cancel; full runs took "
            << full[0].count() << " ms (video) and " << full[1].count() << " ms (audio)\n";
}

TEST(DownloadStress, AnAbortAtOnceAfterTheStartIsNeverLost) {
  clw::test::TempDir media, vaults;
  clw::test::make_media(media.path(), 2);
  clw::test::MediaServer server(media.path(), 256 * 1024);
  int lost = 0;
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE("download " + std::to_string(i));
    const DownloadRequest request{server.url(i % 2 ? "tone.m4a" : "clip.mpd"), "720", i % 2 == 1, "mp3",
                                  (vaults.path() / ("run-" + std::to_string(i))).string()};
    const Outcome outcome = download_and_abort(request, 0ms);
    if (!outcome.cancelled) ++lost;
    EXPECT_EQ(outcome.final_events, 0);
    EXPECT_EQ(outcome.files, std::vector<std::string>{});
    EXPECT_EQ(outcome.leftovers, "");
  }
  EXPECT_EQ(lost, 0) << "aborts that did not stop their download";
}

}  // namespace
