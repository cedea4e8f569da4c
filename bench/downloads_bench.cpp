// Download benchmarks, printed (not asserted):
//  1. Event throughput of the backend: a stand-in yt-dlp prints 100,000 progress lines as fast as
//     it can; the time until every "downloading" event (and the final one) has been made and
//     written as JSON, in order, beside the time the stand-in takes writing to /dev/null.
//  2. Download overhead: the same loopback download (DASH, video and audio merged by ffmpeg)
//     through run_download and through yt-dlp alone with the same arguments, medians and ratio.
//
//   downloads_bench [progress lines] [download runs]
#include "downloader/download_command_line.hpp"
#include "downloader/download_run.hpp"
#include "downloader/download_manager.hpp"
#include "media_server.hpp"
#include "platform/tool_run.hpp"
#include "test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using clw::downloader::DownloadRequest;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct EventCount {
  std::size_t events = 0;
  std::size_t out_of_order = 0;
  std::size_t json_bytes = 0;
  double last_percent = -1;
  std::string final_status;
};

// Runs one download through run_download on a pool, as the application does; every event is
// written out as the shell would send it.
double timed_download(const fs::path& ytdlp, const std::optional<fs::path>& ffmpeg, const DownloadRequest& request,
                      EventCount& count) {
  asio::thread_pool pool(4);
  auto manager = clw::downloader::DownloadManager::create();
  clw::downloader::EmitFn emit = [&count](const std::string&, const nlohmann::ordered_json& payload) {
    count.json_bytes += payload.dump().size();
    ++count.events;
    const std::string status = payload["status"];
    if (status == "downloading") {
      const double percent = payload["percent"];
      if (percent < count.last_percent) ++count.out_of_order;
      count.last_percent = percent;
    } else {
      count.final_status = status;
    }
  };
  const auto start = Clock::now();
  const auto id = manager.active_child->enter();
  auto done = asio::co_spawn(pool, clw::downloader::run_download(emit, manager.active_child, id, ytdlp, ffmpeg, request),
                             asio::use_future);
  const auto failure = done.get();
  const double elapsed = seconds_since(start);
  if (failure) std::cerr << "download failed to start: " << *failure << "\n";
  pool.join();
  return elapsed;
}

void event_throughput(int lines) {
  clw::test::TempDir dir;
  {
    std::ofstream out(dir / "progress.txt");
    char line[160];
    for (int i = 0; i < lines; ++i) {
      std::snprintf(line, sizeof line, "[PROGRESS] %7.3f%% |   1.00MiB/s | 00:%02d |   10.00MiB | bench.mp4\n",
                    100.0 * i / lines, i % 60);
      out << line;
    }
  }
  clw::test::write_script(dir / "yt-dlp", "exec cat \"$(dirname \"$0\")/progress.txt\"");

  const auto alone_start = Clock::now();
  std::system(("sh " + (dir / "yt-dlp").string() + " > /dev/null").c_str());
  const double alone = seconds_since(alone_start);

  EventCount count;
  const double through = timed_download(dir / "yt-dlp", std::nullopt,
                                        {"https://youtu.be/x", "best", false, "mp4", (dir / "vault").string()}, count);
  std::printf("event throughput: %zu events (%zu out of order, final \"%s\") in %.3f s = %.0f events/s; "
              "%.1f MB of JSON; the stand-in alone to /dev/null: %.3f s\n",
              count.events, count.out_of_order, count.final_status.c_str(), through, count.events / through,
              count.json_bytes / 1e6, alone);
}

void download_overhead(int runs) {
  clw::test::TempDir media, vaults;
  clw::test::make_media(media.path(), 4);
  clw::test::MediaServer server(media.path(), 1 << 20);
  const fs::path ytdlp = "/usr/bin/yt-dlp";
  const fs::path ffmpeg = "/usr/bin/ffmpeg";

  std::vector<double> program, alone;
  for (int i = 0; i < runs; ++i) {
    DownloadRequest request{server.url("clip.mpd"), "720", false, "mp4",
                            (vaults.path() / ("program-" + std::to_string(i))).string()};
    EventCount count;
    program.push_back(timed_download(ytdlp, ffmpeg, request, count));
    if (count.final_status != "complete") std::cerr << "run " << i << " ended with " << count.final_status << "\n";

    request.output_dir = (vaults.path() / ("alone-" + std::to_string(i))).string();
    fs::create_directories(request.output_dir);
    const auto start = Clock::now();
    // The program runs yt-dlp inside a working folder; alone, it is told the folder (a plain name
    // here) with "--paths".
    auto args = clw::downloader::download_arguments(ffmpeg.string(), request, 255);
    args.insert(args.begin(), {"--paths", request.output_dir});
    const auto result = clw::platform::run_tool(ytdlp, args);
    alone.push_back(seconds_since(start));
    if (!result || result->exit_code != 0) std::cerr << "yt-dlp alone failed in run " << i << "\n";
  }
  std::printf("download overhead: through the program %.3f s, yt-dlp alone %.3f s (medians of %d); ratio %.3f\n",
              median(program), median(alone), runs, median(program) / median(alone));
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  event_throughput(lines);
  download_overhead(runs);
}
