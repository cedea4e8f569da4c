// run_download against scripted stand-ins for yt-dlp: every way a run can end, error output,
// undecodable lines, and cancels at every point of a download's life.
#include "download_harness.hpp"
#include "peak_memory.hpp"
#include "test_support.hpp"

#include "downloader/download_command_line.hpp"
#include "downloader/final_file.hpp"
#include "downloader/list_links.hpp"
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
using clw::test::names_in;
using clw::test::result_of;
using clw::test::TempDir;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The exact "error" payload for a failure text.
std::string error_json(const std::string& message) {
  ordered_json event = {{"status", "error"}, {"percent", 0.0}, {"speed", ""}, {"eta", ""},
                        {"totalBytes", ""}, {"filename", ""}, {"filePath", nullptr},
                        {"errorMsg", message}};
  return event.dump();
}

// Every stand-in knows where yt-dlp writes: $w, the folder it runs in (the download's working
// folder), and $v, the vault that holds it.
const char* const where_to_write = R"sh(w="$(pwd -P)"; v="${w%/*}"
)sh";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

class DownloadRun : public ::testing::Test {
 protected:
  // A stand-in for yt-dlp in the test's own folder; its path marks the processes of the run.
  std::string fake(const std::string& name, const std::string& body) {
    clw::test::write_script(dir / name, where_to_write + body);
    return (dir / name).string();
  }
  DownloadRequest request(std::string url = "https://www.youtube.com/watch?v=x") {
    return {std::move(url), "720", false, "mp4", (dir / "vault").string()};
  }
  std::string leftovers() { return clw::test::leftovers_after(dir.path().string(), 5s); }
  // A fresh vault that holds `names`, each with the text "earlier".
  void fill_vault(const std::vector<std::string>& names) {
    fs::remove_all(dir / "vault");
    for (const auto& name : names) clw::test::write_file(dir / "vault" / name, "earlier");
  }

  TempDir dir;
  DownloadHarness harness;
};

TEST_F(DownloadRun, SendsProgressMergingAndCompleteWithTheMergedFile) {
  const DownloadRequest req{"https://youtu.be/x", "720", false, "mp4",
                            (dir / "missing" / "vault").string()};
  const std::string ytdlp = fake("yt-dlp", R"(
printf '%s\n' "$@" > "$(dirname "$0")/args"
echo "$w" > "$(dirname "$0")/cwd"
test -d "$w" || exit 7
echo "[download] Destination: $w/clip.f1.mp4"
echo "[PROGRESS]  42.5% |  1.00MiB/s | 00:03 |   10.00MiB | $w/clip.f1.mp4"
echo stream > "$w/clip.f1.mp4"
echo "[Merger] Merging formats into \"$w/clip.mp4\""
echo merged > "$w/clip.mp4"
)");
  // An ffmpeg without ffprobe beside it: the stand-in's file is not checked.
  const std::string ffmpeg = (dir / "tools" / "ffmpeg").string();
  auto download = harness.start(ytdlp, ffmpeg, req);
  EXPECT_EQ(result_of(download), std::nullopt);

  // yt-dlp runs in a folder of the download's own, made inside the (created) vault.
  const auto args = lines_of(clw::test::read_file(dir / "args"));
  const fs::path working = lines_of(clw::test::read_file(dir / "cwd")).at(0);
  EXPECT_EQ(working.parent_path(), fs::path(req.output_dir));
  EXPECT_TRUE(working.filename().string().starts_with(".clipwarden-")) << working;
  EXPECT_EQ(args, clw::downloader::download_arguments(ffmpeg, req, 255));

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
  // Only the merged file reaches the vault; the stream went with the working folder.
  EXPECT_EQ(names_in(vault), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(clw::test::read_file(vault + "/clip.mp4"), "merged\n");
  EXPECT_EQ(leftovers(), "");
}

TEST_F(DownloadRun, ACleanExitEndsWithAFileOfTheDownloadOrWithAnError) {
  struct Case {
    const char* name;
    std::vector<std::string> vault_before;  // each holds "earlier"
    std::string body;
    std::string status;
    std::string filename_or_error;  // of the "complete" event, or its "errorMsg"
    std::vector<std::string> vault_after;
  };
  const std::string no_file(clw::downloader::no_file_left);
  const Case cases[] = {
      {"no destination line: the newest file of the format's extension",
       {}, R"(echo x > "$w/Song.jpg"; echo new > "$w/Song.mp4")", "complete", "Song.mp4", {"Song.mp4"}},
      {"a 100% line and nothing written", {"Other.mp4"},
       R"(echo "[PROGRESS] 100.0% | 1KiB/s | 00:00 | 1MiB | $w/Ghost.mp4")", "error", no_file, {"Other.mp4"}},
      {"the user saves a document meanwhile: it is not the download", {},
       R"(echo "[PROGRESS] 100.0% | 1KiB/s | 00:00 | 1MiB | $w/Ghost.mp4"; echo tax > "$v/my-tax-return.pdf")",
       "error", no_file, {"my-tax-return.pdf"}},
      {"the announced stream is gone and only cover art is left", {},
       R"(echo "[download] Destination: $w/a.f1.mp4"; echo x > "$w/a.jpg")", "error", no_file, {}},
      {"the name is taken by an earlier file: the download takes the next free name", {"Quest.mp4"},
       R"(echo "[download] Destination: $w/Quest.mp4"; echo new > "$w/Quest.mp4")", "complete", "Quest (2).mp4",
       {"Quest (2).mp4", "Quest.mp4"}},
      {"taken twice, by a file and a folder", {"Quest.mp4", "Quest (2).mp4/x"},
       R"(echo "[download] Destination: $w/Quest.mp4"; echo new > "$w/Quest.mp4")", "complete",
       "Quest (3).mp4", {"Quest (2).mp4", "Quest (3).mp4", "Quest.mp4"}},
      {"a title that begins with a dot stays visible", {},
       R"(echo "[download] Destination: $w/.Quest.mp4"; echo new > "$w/.Quest.mp4")", "complete",
       "\xEF\xBC\x8EQuest.mp4", {"\xEF\xBC\x8EQuest.mp4"}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill_vault(c.vault_before);
    DownloadHarness fresh;
    auto download = fresh.start(fake("yt-dlp-" + std::to_string(index++), c.body), std::nullopt, request());
    EXPECT_EQ(result_of(download), std::nullopt);
    const auto events = fresh.events();
    ASSERT_FALSE(events.empty());
    const auto& last = events.back();
    EXPECT_EQ(last["status"], c.status);
    if (c.status == "complete") {
      EXPECT_EQ(last["filename"], c.filename_or_error);
      EXPECT_EQ(last["filePath"], (dir / "vault" / c.filename_or_error).string());
    } else {
      EXPECT_EQ(last.dump(), error_json(c.filename_or_error));
    }
    EXPECT_EQ(names_in(dir / "vault"), c.vault_after);
    if (c.status == "complete") {
      EXPECT_EQ(clw::test::read_file(last["filePath"].get<std::string>()), "new\n");
    }
    for (const auto& name : c.vault_before) {
      if (fs::is_regular_file(dir / "vault" / name)) {
        EXPECT_EQ(clw::test::read_file(dir / "vault" / name), "earlier");
      }
    }
  }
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
      // Ended from outside: its own last words (a warning) are not why it failed.
      {"ended by SIGKILL", R"(echo 'WARNING: [generic] Falling back on generic information extractor' >&2; kill -9 $$)",
       "yt-dlp was ended by the signal SIGKILL (Killed)"},
      {"ended by SIGTERM", R"(echo 'WARNING: w' >&2; kill -TERM $$)", "yt-dlp was ended by the signal SIGTERM (Terminated)"},
      {"exit code 137 of its own is no signal", R"(echo 'ERROR: own' >&2; exit 137)", "ERROR: own"},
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

TEST_F(DownloadRun, YtdlpStoppedAtAListFailsWithTheListRefusal) {
  // yt-dlp's words when its filter stopped it at a list, whatever the list's title, and whether
  // it then ends with its own code for a stop or with 0.
  const std::string refused = R"(echo '[generic] list: Extracting information'
echo "[download] $title does not pass filter (!playlist_id), skipping .."
echo '[info] Encountered a video that did not match filter, stopping due to --break-match-filter'
echo 'Aborting remaining downloads'
)";
  const std::string cases[] = {"title=entry; " + refused + "exit 101",
                               "title='Quest (!playlist_id) [download] x'; " + refused + "exit 0",
                               "title=entry; " + refused + "echo x > \"$w/x.mp4\"; exit 0"};
  int index = 0;
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    DownloadHarness fresh;
    auto download = fresh.start(fake("yt-dlp-" + std::to_string(index++), body), std::nullopt, request());
    EXPECT_EQ(result_of(download), std::nullopt);
    const auto events = fresh.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), error_json(std::string(clw::downloader::list_link_refusal)));
    EXPECT_FALSE(fs::exists(dir / "vault" / "x.mp4"));
  }
  // A line of that form inside a title is no refusal.
  DownloadHarness single;
  auto download = single.start(fake("yt-dlp-single", R"(
echo "[download] Destination: $w/a does not pass filter (!playlist_id), skipping .. b.mp4"
echo x > "$w/a does not pass filter (!playlist_id), skipping .. b.mp4")"), std::nullopt, request());
  EXPECT_EQ(result_of(download), std::nullopt);
  EXPECT_EQ(single.statuses(), std::vector<std::string>{"complete"});
}

TEST_F(DownloadRun, UndecodableLineEndsInterpretationButOutputIsStillDrained) {
  // After the bad line nothing is interpreted, yet a megabyte more of output must not block it.
  const std::string ytdlp = fake("yt-dlp", R"(
echo "[PROGRESS]  10.0% | 1KiB/s | 00:09 | 1MiB | first.mp4"
echo x > "$w/first.mp4"; echo x > "$w/merged.mkv"
printf 'bad \377\376 line\n'
echo "[PROGRESS]  20.0% | 1KiB/s | 00:08 | 1MiB | second.mp4"
echo "[Merger] Merging formats into \"$w/merged.mkv\""
head -c 1048576 /dev/zero | tr '\0' 'x'
echo
echo "[PROGRESS]  30.0% | 1KiB/s | 00:07 | 1MiB | third.mp4")");
  auto download = harness.start(ytdlp, std::nullopt, request());
  EXPECT_EQ(result_of(download), std::nullopt);
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"downloading", "complete"}));
  // Had the merger line been read, the announced "merged.mkv" would be the download.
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
  EXPECT_TRUE(fs::is_empty(dir / "vault")) << "its working folder is gone";

  // A vault that takes no folder: the download does not get under way, and says why.
  clw::test::write_file(dir / "a file", "x");
  const DownloadRequest into_a_file{"u", "720", false, "mp4", (dir / "a file").string()};
  auto into_file = harness.start(fake("yt-dlp", "exit 0"), std::nullopt, into_a_file);
  EXPECT_EQ(result_of(into_file), "Cannot write into the vault folder " + into_a_file.output_dir + ": Not a directory");
  EXPECT_TRUE(harness.events().empty());

  // The look-alike text of a folder whose name is no UTF-8: that folder is never made.
  fs::create_directory(dir / "Vid\xE9os");
  const DownloadRequest look_alike{"u", "720", false, "mp4", (dir / "Vid\xEF\xBF\xBDos").string()};
  auto elsewhere = harness.start(fake("yt-dlp", "exit 0"), std::nullopt, look_alike);
  EXPECT_EQ(result_of(elsewhere), "The vault folder " + look_alike.output_dir +
                                      " does not exist: its name holds a character that could not be read, so it is "
                                      "not the folder that was chosen. Pick the vault folder again, or one whose name "
                                      "is plain text");
  EXPECT_FALSE(fs::exists(look_alike.output_dir));
  EXPECT_TRUE(harness.events().empty());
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
echo "[download] Destination: $w/b.mp4"
echo b > "$w/b.mp4")"),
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

TEST_F(DownloadRun, DownloadReplacedInTheSlotIsStoppedAndEndsWithoutAFinalEvent) {
  // The second download takes the slot while the first runs: the first is stopped as a cancel
  // stops it, sends nothing more and leaves no file; the second's entry is left alone.
  auto first = harness.start(fake("yt-dlp-a", R"(
echo "[PROGRESS]  10.0% | 1KiB/s | 00:01 | 1MiB | a.mp4"
sleep 0.5
echo a > "$w/a.mp4")"), std::nullopt, request());
  ASSERT_TRUE(harness.wait_for_events(1, 10s));
  auto second = harness.start(fake("yt-dlp-b", R"(
echo "[PROGRESS]  20.0% | 1KiB/s | 00:01 | 1MiB | b.mp4"
sleep 1.5
echo b > "$w/b.mp4")"), std::nullopt, request());
  EXPECT_EQ(result_of(first), std::nullopt);
  EXPECT_EQ(result_of(second), std::nullopt);
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"downloading", "downloading", "complete"}));
  EXPECT_EQ(harness.events().back()["filename"], "b.mp4");
  EXPECT_EQ(names_in(dir / "vault"), (std::vector<std::string>{"b.mp4"}));
  EXPECT_EQ(leftovers(), "");
}

TEST_F(DownloadRun, CancelAfterTheEndFindsNothingAndTheFinalEventStands) {
  auto download = harness.start(fake("yt-dlp", R"(echo "[ExtractAudio] Destination: $w/a.mp3"; echo x > "$w/a.mp3")"),
                                std::nullopt, request());
  EXPECT_EQ(result_of(download), std::nullopt);
  EXPECT_FALSE(harness.cancel());
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"merging", "complete"}));
}

// What yt-dlp writes while it fetches and merges "Slow Quest" (streams with their working names,
// cover art, a temporary merge output) and what others write into the vault meanwhile: the user
// saves notes named after the video, another program writes a working name of its own. Then
// yt-dlp runs until it is stopped, fails, or ends well.
std::string slow_quest_run(const std::string& others_write, const std::string& then) {
  return R"(
echo "[info] Writing video thumbnail 1 to: $w/Slow Quest.jpg"; : > "$w/Slow Quest.jpg"
echo "[download] Destination: $w/Slow Quest.f137.mp4"
: > "$w/Slow Quest.f137.mp4.part"; : > "$w/Slow Quest.f137.mp4.part-Frag1"; : > "$w/Slow Quest.f137.mp4.ytdl"
)" + others_write + R"(
mv "$w/Slow Quest.f137.mp4.part" "$w/Slow Quest.f137.mp4"; rm "$w/Slow Quest.f137.mp4.part-Frag1"
echo "[download] Destination: $w/Slow Quest.f140.m4a"; : > "$w/Slow Quest.f140.m4a"
echo "[Merger] Merging formats into \"$w/Slow Quest.mp4\""; echo merged > "$w/Slow Quest.temp.mp4"
echo "[PROGRESS]  99.0% | 1KiB/s | 00:01 | 1MiB | Slow Quest.mp4"
)" + then;
}

TEST_F(DownloadRun, ADownloadRemovesOnlyWhatItWroteAndNeverTouchesTheVaultsOtherFiles) {
  const std::string user_saves = R"(for f in "Slow Quest.txt" "Slow Quest.jpg" "Slow Quest.mp4.notes"; do echo mine > "$v/$f"; done)";
  const std::string another_program_writes = R"(echo theirs > "$v/Slow Quest.f137.mp4.part")";
  const std::string runs_until_stopped = "while :; do sleep 0.05; done";
  const std::string fails = "echo 'ERROR: the merge failed' >&2; exit 1";
  const std::string ends_well = R"(mv "$w/Slow Quest.temp.mp4" "$w/Slow Quest.mp4"; rm "$w/Slow Quest.f137.mp4" "$w/Slow Quest.f140.m4a")";
  struct Case {
    const char* name;
    std::vector<std::string> before;  // in the vault before the start, each holding "earlier"
    std::string others_write;
    std::string then;
    bool cancel;
    std::vector<std::string> survivors;
    std::string last_status;
  };
  const std::vector<std::string> before = {"Slow Quest.mp3", "Slow Quest.mp4.part", "Other.mp4"};
  const std::vector<std::string> user_files = {"Slow Quest.jpg", "Slow Quest.mp4.notes", "Slow Quest.txt"};
  const auto with = [](std::vector<std::string> names, const std::vector<std::string>& more) {
    names.insert(names.end(), more.begin(), more.end());
    std::ranges::sort(names);
    return names;
  };
  const Case cases[] = {
      {"aborted while the user saves notes", before, user_saves, runs_until_stopped, true,
       with(before, user_files), "downloading"},
      {"aborted while another program writes a working name of its own", before, another_program_writes,
       runs_until_stopped, true, with(before, {"Slow Quest.f137.mp4.part"}), "downloading"},
      {"failed while the user saves notes", before, user_saves, fails, false, with(before, user_files), "error"},
      {"ended well while the user saves notes: only the merged file joins them", before, user_saves, ends_well,
       false, with(before, with(user_files, {"Slow Quest.mp4"})), "complete"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill_vault(c.before);
    DownloadHarness fresh;
    auto download = fresh.start(fake("yt-dlp-" + std::to_string(index++), slow_quest_run(c.others_write, c.then)),
                                std::nullopt, request());
    ASSERT_TRUE(fresh.wait_for_events(2, 10s));
    if (c.cancel) {
      EXPECT_TRUE(fresh.cancel());
    }
    EXPECT_EQ(result_of(download), std::nullopt);
    EXPECT_EQ(names_in(dir / "vault"), c.survivors);
    for (const auto& name : c.before) EXPECT_EQ(clw::test::read_file(dir / "vault" / name), "earlier") << name;
    EXPECT_EQ(fresh.statuses().back(), c.last_status);
  }
  EXPECT_EQ(leftovers(), "");
}

// The vault renamed or deleted while yt-dlp writes: yt-dlp fails on the hidden working path (or
// makes that path again and fails later); the user reads that the vault went, and nothing of
// the download stays, neither where the vault went nor at its old place.
TEST_F(DownloadRun, AVaultMovedOrDeletedDuringTheDownloadIsSaidSoAndLeavesNothing) {
  const std::string fails_on_the_gone_path = R"(
mv "$w/Quest.f137.mp4.part" "$w/Quest.f137.mp4" 2>/dev/null ||
  { echo "ERROR: unable to rename file: [Errno 2] No such file or directory: '$w/Quest.f137.mp4.part'" >&2; exit 1; })";
  const std::string makes_its_folder_again = R"(
mkdir -p "$w" && echo partial > "$w/Quest.f140.m4a.part"
echo "ERROR: Postprocessing: Conversion failed! $w/Quest.temp.mp4" >&2; exit 1)";
  struct Case {
    const char* name;
    bool renamed;  // else deleted
    std::string then;
  };
  const Case cases[] = {
      {"renamed", true, fails_on_the_gone_path},
      {"deleted", false, fails_on_the_gone_path},
      {"renamed, and yt-dlp made its folder again at the old place", true, makes_its_folder_again},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill_vault({"Other.mp4"});
    fs::remove_all(dir / "moved vault");
    const fs::path go = dir / ("go-" + std::to_string(index));
    DownloadHarness fresh;
    auto download = fresh.start(fake("yt-dlp-gone-" + std::to_string(index++), R"(
echo partial > "$w/Quest.f137.mp4.part"
echo "[PROGRESS]  10.0% | 1.00KiB/s | 00:09 | 1.00MiB | $w/Quest.f137.mp4.part"
while [ ! -e ')" + go.string() + R"(' ]; do sleep 0.02; done)" + c.then),
                                std::nullopt, request());
    ASSERT_TRUE(fresh.wait_for_events(1, 30s));
    if (c.renamed) {
      fs::rename(dir / "vault", dir / "moved vault");
    } else {
      fs::remove_all(dir / "vault");
    }
    clw::test::write_file(go, "");
    EXPECT_EQ(result_of(download), std::nullopt);
    const auto events = fresh.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().dump(),
              error_json("the vault folder " + request().output_dir + " was moved or deleted during the download"));
    if (c.renamed) {
      EXPECT_EQ(names_in(dir / "moved vault"), std::vector<std::string>{"Other.mp4"});
    }
    if (fs::exists(dir / "vault")) {
      EXPECT_EQ(names_in(dir / "vault"), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(leftovers(), "");
}

TEST_F(DownloadRun, ACancelRightAfterTheStartIsNeverLost) {
  // The cancel comes before the download's task has even run.
  for (int i = 0; i < 20; ++i) {
    DownloadHarness fresh;
    auto download = fresh.start(fake("yt-dlp", R"(
echo "[download] Destination: $w/late.mp4"
echo done > "$w/late.mp4")"), std::nullopt, request());
    EXPECT_TRUE(fresh.cancel());
    EXPECT_EQ(result_of(download), std::nullopt);
    EXPECT_TRUE(fresh.events().empty() || fresh.statuses().back() != "complete");
    EXPECT_TRUE(!fs::exists(dir / "vault") || fs::is_empty(dir / "vault"));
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
echo "[download] Destination: $w/next.mp4"
echo next > "$w/next.mp4")"), std::nullopt, request());
  EXPECT_EQ(result_of(next), std::nullopt);
  EXPECT_EQ(harness.statuses(), (std::vector<std::string>{"downloading", "complete"}));
  EXPECT_EQ(leftovers(), "");
}

}  // namespace
