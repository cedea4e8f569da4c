// start_download and cancel_download through the application handle, with stand-ins for yt-dlp
// found where find_binary looks: events reach the page's listener on the UI thread.
#include "lib/commands.hpp"
#include "support/test_main_queue.hpp"
#include "test_support.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace clw;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct DownloadCommands : ::testing::Test {
  void SetUp() override {
    app.events().set_page_sink([this](std::uint64_t, const Json& event) { events.push_back(event["payload"]); });
    app.events().listen("download-progress", shell::EventTarget{}, 1);
  }
  void TearDown() override { cancel(); }

  lib::CommandResult call(asio::awaitable<lib::CommandResult> command) {
    auto answer = asio::co_spawn(app.executor(), std::move(command), asio::use_future);
    if (answer.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no answer");
    return answer.get();
  }
  lib::CommandResult start(const std::string& url = "https://youtu.be/x") {
    // The slot entry is made as the dispatcher would make it when the call arrives.
    return call(lib::start_download(app, manager, manager.active_child->enter(), url, "720", false, "mp4",
                                    (dir / "vault").string()));
  }
  lib::CommandResult cancel() { return call(lib::cancel_download(manager, manager.active_child->stop_current())); }
  // Runs the UI thread's queue until `count` events have arrived or the time is up.
  bool pump_until(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
      queue->drain();
      std::this_thread::sleep_for(5ms);
    }
    queue->drain();
    return events.size() >= count;
  }
  // A stand-in for yt-dlp in bin/ of the working folder. Only shell built-ins and absolute
  // paths: the search path leads nowhere, so that no real tool is found. $w is the folder it
  // runs in, where yt-dlp writes.
  void install_ytdlp(const std::string& body) {
    test::write_script(dir / "bin" / "yt-dlp", R"sh(w="$(pwd -P)"
)sh" + body);
  }

  test::TempDir dir;
  test::ScopedWorkingDir cwd{dir.path()};
  test::ScopedEnv path{"PATH", (dir / "nothing-here").c_str()};
  std::shared_ptr<test::TestMainQueue> queue = std::make_shared<test::TestMainQueue>();
  shell::AppHandle app{std::make_shared<shell::AppCore>(queue, 2)};
  downloader::DownloadManager manager = downloader::DownloadManager::create();
  std::vector<Json> events;
};

TEST_F(DownloadCommands, WithoutYtDlpTheCommandFailsAndNothingFollows) {
  const auto answer = start();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "yt-dlp executable not found in bin/ or PATH");
  EXPECT_FALSE(pump_until(1, 300ms));
}

TEST_F(DownloadCommands, WithoutFfmpegTheDownloadRunsWithoutItsLocation) {
  install_ytdlp(R"(for arg in "$@"; do [ "$arg" = --ffmpeg-location ] && exit 9; done
echo "[PROGRESS]  50.0% | 1KiB/s | 00:01 | 1MiB | clip.mp4"
echo "[download] Destination: $w/clip.mp4"
echo clip > "$w/clip.mp4")");
  const auto answer = start();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(pump_until(2));
  EXPECT_EQ(events[0]["status"], "downloading");
  EXPECT_EQ(events[1]["status"], "complete");
  EXPECT_EQ(events[1]["filePath"], (dir / "vault" / "clip.mp4").string());
}

TEST_F(DownloadCommands, FfmpegFoundBesideYtDlpIsPassedAsItsFolder) {
  install_ytdlp(R"sh(printf '%s\n' "$@" > "${0%/*}/../args")sh");
  test::write_script(dir / "bin" / "ffmpeg", "exit 0");
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(pump_until(1));
  const std::string args = test::read_file(dir / "args");
  EXPECT_EQ(args.substr(0, args.find("\n-o\n")), "--ffmpeg-location\n" + (dir / "bin").string());
}

TEST_F(DownloadCommands, AYtDlpThatCannotStartGivesOneErrorEvent) {
  test::write_file(dir / "bin" / "yt-dlp", "not a program");  // found, but not executable
  const auto answer = start();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(pump_until(1));
  EXPECT_FALSE(pump_until(2, 300ms));
  EXPECT_EQ(events[0].dump(),
            R"({"status":"error","percent":0.0,"speed":"","eta":"","totalBytes":"","filename":"",)"
            R"("filePath":null,"errorMsg":"Failed to spawn yt-dlp: Permission denied"})");
}

TEST_F(DownloadCommands, CancelStopsTheDownloadAndAnswersNullEvenWhenNothingRuns) {
  const auto idle = cancel();
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE(idle->is_null());

  install_ytdlp(R"(echo $$ > "${0%/*}/../pid"
echo "[PROGRESS]   1.0% | 1KiB/s | 09:59 | 1GiB | long.mp4"
exec /usr/bin/sleep 30)");
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(pump_until(1));
  for (int i = 0; i < 2; ++i) {  // the second cancel finds the slot empty
    const auto answer = cancel();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_null());
  }
  // Cancel answers once the process has exited and been reaped: its id is free at once.
  const int pid = std::stoi(test::read_file(dir / "pid"));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(pump_until(2, 500ms));
}

TEST_F(DownloadCommands, ACancelRightAfterTheStartAnswerStopsThatDownload) {
  // The cancel comes as soon as the start has answered, often before the download's task has
  // run; the download would finish shortly after.
  install_ytdlp(R"(echo "[download] Destination: $w/quick.mp4"
/usr/bin/sleep 0.3
echo done > "$w/quick.mp4")");
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(start().has_value());
    const auto answer = cancel();
    ASSERT_TRUE(answer.has_value());
  }
  EXPECT_FALSE(pump_until(1, 1s)) << "no event follows an aborted download: " << (events.empty() ? "" : events[0].dump());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "vault")) << "neither the file nor a working folder is left";
}

// A start while a download runs (the page avoids it; a page loaded anew does not know): the older
// download ends as ABORT ends it, with its process and its files, before the new one's yt-dlp
// starts; only the new one reports its end.
TEST_F(DownloadCommands, AStartWhileADownloadRunsEndsTheOlderOneFirst) {
  install_ytdlp(R"(if [ -e "${0%/*}/../first" ]; then
  read first < "${0%/*}/../first"
  if kill -0 "$first" 2>/dev/null; then echo running > "${0%/*}/../first-state"; else echo gone > "${0%/*}/../first-state"; fi
  echo "[download] Destination: $w/second.mp4"
  echo second > "$w/second.mp4"
  exit 0
fi
echo $$ > "${0%/*}/../first"
echo "[PROGRESS]   1.0% | 1KiB/s | 09:59 | 1GiB | first.mp4"
echo "[download] Destination: $w/first.mp4"
echo partial > "$w/first.mp4.part"
exec /usr/bin/sleep 30)");
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(pump_until(1));
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(pump_until(2));
  EXPECT_FALSE(pump_until(3, 500ms)) << events.back().dump();
  EXPECT_EQ(test::read_file(dir / "first-state"), "gone\n");
  EXPECT_EQ(events[0]["filename"], "first.mp4");
  EXPECT_EQ(events[1]["status"], "complete");
  EXPECT_EQ(events[1]["filePath"], (dir / "vault" / "second.mp4").string());
  std::vector<std::string> vault;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "vault")) vault.push_back(entry.path().filename());
  EXPECT_EQ(vault, std::vector<std::string>{"second.mp4"}) << "nothing of the first download is left";
}

TEST_F(DownloadCommands, AtExitEveryRunningDownloadIsStopped) {
  app.manage(manager);
  // Two downloads one after the other: the second stops the first, and the exit the second.
  install_ytdlp(R"(echo $$ >> "${0%/*}/../pids"
echo "[PROGRESS]   1.0% | 1KiB/s | 09:59 | 1GiB | long.mp4"
exec /usr/bin/sleep 30)");
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(pump_until(1));
  ASSERT_TRUE(start().has_value());
  ASSERT_TRUE(pump_until(2));
  lib::stop_downloads_at_exit(app);
  std::istringstream pids(test::read_file(dir / "pids"));
  int count = 0;
  for (int pid; pids >> pid; ++count) EXPECT_NE(::kill(pid, 0), 0) << pid;
  EXPECT_EQ(count, 2);
}

}  // namespace
