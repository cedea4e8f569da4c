// run_download against scripted stand-ins for yt-dlp: every way a run can end, error output,
// undecodable lines, and cancels at every point of a download's life.
#include "download_harness.hpp"
#include "peak_memory.hpp"
#include "test_support.hpp"

#include "downloader/download_command_line.hpp"
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using clw::downloader::DownloadRequest;
using clw::test::DownloadHarness;
using clw::test::result_of;
using clw::test::TempDir;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The names in a folder, sorted.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The exact "error" payload for a failure text.
std::string error_json(const std::string& message) {
  ordered_json event = {{"status", "error"}, {"percent", 0.0}, {"speed", ""}, {"eta", ""},
                        {"totalBytes", ""}, {"filename", ""}, {"filePath", nullptr},
                        {"errorMsg", message}};
  return event.dump();
}

class DownloadRun : public ::testing::Test {
 protected:
  // A stand-in for yt-dlp in the test's own folder; its path marks the processes of the run.
  std::string fake(const std::string& name, const std::string& body) {
    clw::test::write_script(dir / name, body);
    return (dir / name).string();
  }
  DownloadRequest request(std::string url = "https://www.youtube.com/watch?v=x") {
    return {std::move(url), "720", false, "mp4", (dir / "vault").string()};
  }
  std::string leftovers() { return clw::test::leftovers_after(dir.path().string(), 5s); }

  TempDir dir;
  DownloadHarness harness;
};

TEST_F(DownloadRun, SendsProgressMergingAndCompleteWithTheMergedFile) {
  const DownloadRequest req{"https://youtu.be/x", "720", false, "mp4",
                            (dir / "missing" / "vault").string()};
  const std::string ytdlp = fake("yt-dlp", R"(
printf '%s\n' "$@" > "$(dirname "$0")/args"
vault="$(dirname "$0")/missing/vault"
test -d "$vault" || exit 7
echo "[download] Destination: $vault/clip.f1.mp4"
echo "[PROGRESS]  42.5% |  1.00MiB/s | 00:03 |   10.00MiB | $vault/clip.f1.mp4"
echo "[Merger] Merging formats into \"$vault/clip.mp4\""
echo merged > "$vault/clip.mp4"
)");
  auto download = harness.start(ytdlp, "/usr/bin/ffmpeg", req);
  EXPECT_EQ(result_of(download), std::nullopt);

  std::string expected_args;
  for (const auto& arg : clw::downloader::download_arguments("/usr/bin/ffmpeg", req)) {
    expected_args += arg + "\n";
  }
  EXPECT_EQ(clw::test::read_file(dir / "args"), expected_args);

  const std::string vault = req.output_dir;
  const auto events = harness.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].dump(),
            R"({"status":"downloading","percent":42.5,"speed":"1.00MiB/s","eta":"00:03",)"
            R"("totalBytes":"10.00MiB","filename":"clip.f1.mp4","filePath":null,"errorMsg":null})");
  EXPECT_EQ(events[1].dump(),
            R"({"status":"merging","percent":98.0,"speed":"FFMPEG","eta":"00:01",)"
            R"("totalBytes":"--","filename":"clip.mp4","filePath":null,"errorMsg":null})");
  EXPECT_EQ(events[2].dump(),
            R"({"status":"complete","percent":100.0,"speed":"0.0 MB/s","eta":"00:00",)"
            R"("totalBytes":"100%","filename":"clip.mp4","filePath":")" + vault +
                R"(/clip.mp4","errorMsg":null})");
  EXPECT_EQ(leftovers(), "");
}

TEST_F(DownloadRun, CompleteFallsBackToTheNewestFileAndToNoPath) {
  // No destination line at all: the folder scan names the file.
  auto found = harness.start(fake("yt-dlp", R"(mkdir -p "$(dirname "$0")/vault"
echo x > "$(dirname "$0")/vault/Song.mp3")"), std::nullopt, request());
  EXPECT_EQ(result_of(found), std::nullopt);
  // The tracked intermediate file is gone and the folder scan finds nothing newer: no path.
  auto none = harness.start(fake("yt-dlp-2", R"(echo "[download] Destination: /nowhere/a.f1.mp4")"),
                            std::nullopt, {"u", "best", false, "mp4", (dir / "empty").string()});
  EXPECT_EQ(result_of(none), std::nullopt);

  const auto events = harness.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["status"], "complete");
  EXPECT_EQ(events[0]["filename"], "Song.mp3");
  EXPECT_EQ(events[0]["filePath"], (dir / "vault" / "Song.mp3").string());
  EXPECT_EQ(events[1]["status"], "complete");
  EXPECT_EQ(events[1]["filename"], "a.f1.mp4");
  EXPECT_TRUE(events[1]["filePath"].is_null());
}

TEST_F(DownloadRun, FailedExitSendsOneErrorWithTheErrorOutput) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"exit 1 without error output", "exit 1", "Download process failed"},
      {"only blank lines", R"(printf '   \n\t\n\n' >&2; exit 1)", "Download process failed"},
      {"lines joined, empty lines kept, no trailing line feed",
       R"(printf 'ERROR: first\n\nERROR: second\n' >&2; exit 2)", "ERROR: first\n\nERROR: second"},
      {"not trimmed; carriage return before the line feed removed",
       R"(printf '  padded  \r\n' >&2; exit 1)", "  padded  "},
      {"collection stops at an undecodable line",
       R"(printf 'before\n\377 bad\nafter\n' >&2; exit 1)", "before"},
      {"ended by a signal", R"(echo 'killed' >&2; kill -9 $$)", "killed"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadHarness fresh;
    auto download = fresh.start(fake("yt-dlp-" + std::to_string(index++), c.body), std::nullopt,
                                request());
    EXPECT_EQ(result_of(download), std::nullopt);
    const auto events = fresh.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), error_json(c.message));
  }
}

TEST_F(DownloadRun, UndecodableLineEndsInterpretationButOutputIsStillDrained) {
  // After the bad line nothing is interpreted, yet a megabyte more of output must not block it.
  const std::string ytdlp = fake("yt-dlp", R"(
echo "[PROGRESS]  10.0% | 1KiB/s | 00:09 | 1MiB | first.mp4"
printf 'bad \377\376 line\n'
echo "[PROGRESS]  20.0% | 1KiB/s | 00:08 | 1MiB | second.mp4"
echo "[Merger] Merging formats into \"/v/merged.mp4\""
head -c 1048576 /dev/zero | tr '\0' 'x'
echo
echo "[PROGRESS]  30.0% | 1KiB/s | 00:07 | 1MiB | third.mp4")");
  auto download = harness.start(ytdlp, std::nullopt, request());
  EXPECT_EQ(result_of(download), std::nullopt);
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"downloading", "complete"}));
  EXPECT_EQ(harness.events().back()["filename"], "first.mp4");
}

TEST_F(DownloadRun, MegabytesOfErrorOutputWhileStandardOutputIsRead) {
  // Eight megabytes of error output come before the first line of standard output: a download
  // that read only standard output would leave yt-dlp blocked on a full pipe.
  const std::string ytdlp = fake("yt-dlp", R"sh(
i=0
while [ $i -lt 4 ]; do
  yes "$(head -c 1023 /dev/zero | tr '\0' e)" | head -n 2048 >&2
  echo "[PROGRESS]  $((i * 25)).0% | 1KiB/s | 00:01 | 8MiB | big.mp4"
  i=$((i + 1))
done
exit 4)sh");
  auto download = harness.start(ytdlp, std::nullopt, request());
  EXPECT_EQ(result_of(download, 30s), std::nullopt);
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"downloading", "downloading",
                                                          "downloading", "downloading", "error"}));
  // Only the end reaches the page: as many whole last lines as fit in 16 KiB, after a line that
  // says how many came before.
  const std::string message = harness.events().back()["errorMsg"];
  const std::string notice = "[cut: the first 8177 lines of yt-dlp's error output]\n";
  ASSERT_TRUE(message.starts_with(notice)) << message.substr(0, 200);
  std::string last_lines;
  for (int i = 0; i < 15; ++i) last_lines += (i ? "\n" : "") + std::string(1023, 'e');
  EXPECT_EQ(message.substr(notice.size()), last_lines);
  EXPECT_LE(message.size(), 16u * 1024);
}

// 100 MB without a line feed on each output. The standard-output line would be a merger line; cut,
// it is skipped: no "merging" event, and the progress line after it is still read (the bound
// falls inside a two-byte character, and the cut must not make the line undecodable). The error
// output goes on to its last line too, and the failure text keeps its bounds.
TEST_F(DownloadRun, EndlessLinesOnBothOutputsAreCutAndMemoryStaysBounded) {
  constexpr std::string_view merger_start = "[Merger] Merging formats into \"/v/x";
  static_assert((clw::platform::max_line_bytes - merger_start.size()) % 2 == 1);
  const std::string endless = "yes '\303\251' | tr -d '\\n' | head -c 100000000";
  const std::string ytdlp = fake("yt-dlp", R"(
echo "[PROGRESS]  10.0% | 1KiB/s | 00:09 | 1MiB | first.mp4"
{ echo "ERROR: before"; )" + endless + R"(; printf '\nERROR: the end\n'; } >&2 &
printf '%s' ')" + std::string(merger_start) + "'; " + endless + R"(; printf '"\n'
echo "[PROGRESS]  20.0% | 1KiB/s | 00:08 | 1MiB | second.mp4"
wait
exit 1)");

  const clw::test::PeakMemoryGrowth growth;
  auto download = harness.start(ytdlp, std::nullopt, request());
  EXPECT_EQ(result_of(download, 300s), std::nullopt);
  const std::size_t grown = growth.bytes();

  ASSERT_EQ(harness.statuses(), (std::vector<std::string>{"downloading", "downloading", "error"}));
  const auto events = harness.events();
  EXPECT_EQ(events[1]["percent"], 20.0);
  EXPECT_EQ(events[1]["filename"], "first.mp4");
  EXPECT_EQ(events.back()["errorMsg"], "[cut: the first 2 lines of yt-dlp's error output]\nERROR: the end");
  // Each reader holds at most a line bound's worth and the error output its 40 lines: a few
  // mebibytes, far from the 200 MB written.
  EXPECT_LE(grown, 16u * 1024 * 1024) << grown / 1024 << " KiB";
}

TEST_F(DownloadRun, StartFailureReturnsItsTextAndSendsNothing) {
  auto download = harness.start((dir / "no-such-yt-dlp").string(), std::nullopt, request());
  const auto result = result_of(download);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "Failed to spawn yt-dlp: No such file or directory");
  EXPECT_TRUE(harness.events().empty());
  EXPECT_FALSE(harness.cancel());  // the slot was not touched
}

// A stand-in that reports progress and then keeps running, with a helper process of its own
// (as yt-dlp keeps ffmpeg), until it is stopped.
const char* const long_running = R"(
"$(dirname "$0")/helper" &
echo "[PROGRESS]   5.0% | 1KiB/s | 09:59 | 1GiB | %s.mp4"
while :; do sleep 0.05; done)";

std::string long_running_named(const std::string& name) {
  std::string body = long_running;
  body.replace(body.find("%s"), 2, name);
  return body;
}

TEST_F(DownloadRun, CancelDuringTheRunStopsEverythingAndSendsNoFinalEvent) {
  clw::test::write_script(dir / "helper", "while :; do sleep 0.05; done");
  auto download = harness.start(fake("yt-dlp", long_running_named("a")), std::nullopt, request());
  ASSERT_TRUE(harness.wait_for_events(1, 10s));
  EXPECT_TRUE(harness.cancel());
  EXPECT_EQ(result_of(download), std::nullopt);
  EXPECT_EQ(harness.statuses(), std::vector<std::string>{"downloading"});
  EXPECT_EQ(leftovers(), "");

  // A second cancel finds the slot empty.
  EXPECT_FALSE(harness.cancel());
  EXPECT_EQ(harness.statuses(), std::vector<std::string>{"downloading"});
}

TEST_F(DownloadRun, CancelFollowedAtOnceByANewDownload) {
  clw::test::write_script(dir / "helper", "while :; do sleep 0.05; done");
  auto first = harness.start(fake("yt-dlp-a", long_running_named("a")), std::nullopt, request());
  ASSERT_TRUE(harness.wait_for_events(1, 10s));
  EXPECT_TRUE(harness.cancel());
  auto second = harness.start(fake("yt-dlp-b", R"(
echo "[PROGRESS]  50.0% | 1KiB/s | 00:01 | 1MiB | b.mp4"
sleep 0.3
echo "[download] Destination: $(dirname "$0")/vault/b.mp4"
echo b > "$(dirname "$0")/vault/b.mp4")"),
                              std::nullopt, request());
  EXPECT_EQ(result_of(first), std::nullopt);
  EXPECT_EQ(result_of(second), std::nullopt);

  const auto events = harness.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["filename"], "a.mp4");
  EXPECT_EQ(events[1]["filename"], "b.mp4");
  EXPECT_EQ(events[2]["status"], "complete");
  EXPECT_EQ(events[2]["filePath"], (dir / "vault" / "b.mp4").string());
  EXPECT_EQ(leftovers(), "");
}

TEST_F(DownloadRun, DownloadReplacedInTheSlotEndsWithoutAFinalEvent) {
  // The first download's output ends while the second holds the slot: the first leaves the
  // entry alone and sends nothing; its process ends by itself and is still reaped.
  auto first = harness.start(fake("yt-dlp-a", R"(
echo "[PROGRESS]  10.0% | 1KiB/s | 00:01 | 1MiB | a.mp4"
sleep 0.5
exit 3)"), std::nullopt, request());
  ASSERT_TRUE(harness.wait_for_events(1, 10s));
  auto second = harness.start(fake("yt-dlp-b", R"(
echo "[PROGRESS]  20.0% | 1KiB/s | 00:01 | 1MiB | b.mp4"
sleep 1.5)"), std::nullopt, request());
  EXPECT_EQ(result_of(first), std::nullopt);
  EXPECT_EQ(result_of(second), std::nullopt);
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"downloading", "downloading", "complete"}));
  EXPECT_EQ(leftovers(), "");
}

TEST_F(DownloadRun, CancelAfterTheEndFindsNothingAndTheFinalEventStands) {
  auto download = harness.start(fake("yt-dlp", "echo '[ExtractAudio] Destination: /v/a.mp3'"),
                                std::nullopt, request());
  EXPECT_EQ(result_of(download), std::nullopt);
  EXPECT_FALSE(harness.cancel());
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"merging", "complete"}));
}

// A stand-in that writes what yt-dlp writes while it merges two streams: the announced stream
// files with their working names, the other stream's parts, a temporary merge output, and a
// thumbnail; also a file that is not the download's. Then it fails, or runs until stopped.
std::string writes_partial_files(const std::string& then) {
  return R"(
v="$(dirname "$0")/vault"
echo "[download] Destination: $v/Quest 50%.f137.mp4"
echo more >> "$v/Quest 50%.f137.mp4.part"; : > "$v/Quest 50%.f137.mp4.part-Frag1"; : > "$v/Quest 50%.f137.mp4.ytdl"
: > "$v/Quest 50%.f137.mp4.part-Frag2.part"; : > "$v/Quest 50%.webp"
echo "[download] Destination: $v/Quest 50%.f140.m4a"
: > "$v/Quest 50%.f140.m4a"; : > "$v/Quest 50%.temp.mp4"; : > "$v/unrelated.txt"
echo "[Merger] Merging formats into \"$v/Quest 50%.mp4\""
: > "$v/Quest 50%.mp4"
echo "[PROGRESS]  99.0% | 1KiB/s | 00:01 | 1MiB | Quest 50%.mp4"
)" + then;
}

TEST_F(DownloadRun, CancelledAndFailedDownloadsRemoveTheFilesTheyWroteAndOnlyThose) {
  // Files from before the download stay, even those with the download's own names.
  const std::vector<std::string> before = {"Quest 50%.f137.mp4.part", "Quest 50%.mp3", "Other.mp4"};
  const std::vector<std::string> after = {"Other.mp4", "Quest 50%.f137.mp4.part", "Quest 50%.mp3",
                                          "unrelated.txt"};
  struct Case {
    const char* name;
    std::string then;
    bool cancel;
  };
  const Case cases[] = {
      {"cancelled", "while :; do sleep 0.05; done", true},
      {"failed", "echo 'ERROR: the merge failed' >&2; exit 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "vault");
    fs::create_directories(dir / "vault");
    for (const auto& name : before) clw::test::write_file(dir / "vault" / name, "earlier");
    DownloadHarness fresh;
    auto download = fresh.start(fake(std::string("yt-dlp-") + c.name, writes_partial_files(c.then)),
                                std::nullopt, request());
    ASSERT_TRUE(fresh.wait_for_events(2, 10s));
    if (c.cancel) {
      EXPECT_TRUE(fresh.cancel());
    }
    EXPECT_EQ(result_of(download), std::nullopt);
    EXPECT_EQ(file_names(dir / "vault"), after);
    EXPECT_EQ(clw::test::read_file(dir / "vault" / "Other.mp4"), "earlier");
    EXPECT_EQ(fresh.statuses().back(), c.cancel ? "downloading" : "error");
  }
}

TEST_F(DownloadRun, ACancelRightAfterTheStartIsNeverLost) {
  // The cancel comes before the download's task has even run.
  for (int i = 0; i < 20; ++i) {
    DownloadHarness fresh;
    auto download = fresh.start(fake("yt-dlp", R"(
echo "[download] Destination: $(dirname "$0")/vault/late.mp4"
echo done > "$(dirname "$0")/vault/late.mp4")"), std::nullopt, request());
    EXPECT_TRUE(fresh.cancel());
    EXPECT_EQ(result_of(download), std::nullopt);
    EXPECT_TRUE(fresh.events().empty() || fresh.statuses().back() != "complete");
    EXPECT_FALSE(fs::exists(dir / "vault" / "late.mp4"));
  }
  EXPECT_EQ(leftovers(), "");
}

TEST_F(DownloadRun, AHungYtdlpIsStoppedByACancelAndTheNextDownloadCompletes) {
  // It closes its output and runs on, as does the helper it started.
  clw::test::write_script(dir / "helper", "while :; do sleep 0.05; done");
  const std::string hung = fake("yt-dlp-hung", R"(
"$(dirname "$0")/helper" >/dev/null 2>&1 &
echo "[PROGRESS]  50.0% | 1KiB/s | 00:01 | 1MiB | hung.mp4"
exec >&- 2>&-
while :; do sleep 0.05; done)");
  auto stuck = harness.start(hung, std::nullopt, request());
  ASSERT_TRUE(harness.wait_for_events(1, 10s));
  EXPECT_EQ(stuck.wait_for(300ms), std::future_status::timeout) << "it waits for the exit";

  const auto before_cancel = std::chrono::steady_clock::now();
  EXPECT_TRUE(harness.cancel());
  EXPECT_LT(std::chrono::steady_clock::now() - before_cancel, 8s);
  EXPECT_EQ(result_of(stuck), std::nullopt);
  EXPECT_EQ(leftovers(), "");

  auto next = harness.start(fake("yt-dlp-next", R"(
echo "[download] Destination: $(dirname "$0")/vault/next.mp4"
echo next > "$(dirname "$0")/vault/next.mp4")"), std::nullopt, request());
  EXPECT_EQ(result_of(next), std::nullopt);
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"downloading", "complete"}));
  EXPECT_EQ(leftovers(), "");
}

}  // namespace
