/*
 * Feeds lines of yt-dlp output to a `DownloadLineInterpreter` and checks the event each line gives
 * and the path and name the interpreter remembers. The scenarios are tables of steps, replayed in
 * order by one helper, because the remembered values carry over from line to line. Separate tests
 * cover the file name and percent helpers and input of a megabyte.
 */
#include "downloader/download_line_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using clw::downloader::DownloadLineInterpreter;
using clw::downloader::DownloadProgressPayload;

struct Event {
  std::string status;
  double percent;
  // Texts are compared as yt-dlp wrote them, spaces and units included, with one exception: an ETA
  // of "NA" in a [PROGRESS] line becomes "--:--". "N/A" there, and "NA" in a standard [download]
  // line, pass unchanged.
  std::string speed, eta, total_bytes, filename;
};

// One line fed to the interpreter, the event it must give, and the tracked values after it.
struct Step {
  std::string line;
  std::optional<Event> event;
  // Download lines fill each value only while it is empty, so the two may come from different
  // files: a progress line first names "clip ⧸ 2.webm", then a destination line sets the path
  // "/v/clip.webm" and the name stays. Merger and audio extraction destinations replace both.
  std::string tracked_path, tracked_name;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Merger and audio extraction lines share these fixed values; only the name differs. It is empty
// when nothing is tracked and the line merely mentions [Merger].
Event merging(std::string filename) { return {"merging", 98, "FFMPEG", "00:01", "--", filename}; }

void run(const Scenario& scenario) {
  // One interpreter serves the whole scenario, so removing or reordering a step can change what
  // later steps must expect.
  DownloadLineInterpreter interpreter;
  int index = 0;
  for (const Step& step : scenario.steps) {
    SCOPED_TRACE(std::string(scenario.name) + ", line " + std::to_string(index++) + ": " + step.line);
    const std::optional<DownloadProgressPayload> got = interpreter.interpret(step.line);
    // Must be an ASSERT: the checks below dereference `step.event`, which is empty when no event
    // was expected. A failure leaves this function only, so the caller still runs the remaining
    // scenarios.
    ASSERT_EQ(got.has_value(), step.event.has_value());
    if (got) {
      EXPECT_EQ(got->status, step.event->status);
      EXPECT_DOUBLE_EQ(got->percent, step.event->percent);
      EXPECT_EQ(got->speed, step.event->speed);
      EXPECT_EQ(got->eta, step.event->eta);
      EXPECT_EQ(got->total_bytes, step.event->total_bytes);
      EXPECT_EQ(got->filename, step.event->filename);
      // A line read during the run never yields a final path or an error text.
      EXPECT_EQ(got->file_path, std::nullopt);
      EXPECT_EQ(got->error_msg, std::nullopt);
    }
    // Checked without an event too, since a destination line gives none and yet sets the path.
    EXPECT_EQ(interpreter.tracked_file_path(), step.tracked_path);
    EXPECT_EQ(interpreter.tracked_filename(), step.tracked_name);
  }
}

TEST(DownloadLineRules, RealYtDlpRuns) {
  // Quotes are handled differently by line type: the merger path loses them at both ends but keeps
  // those inside, while an [ExtractAudio] path keeps them, so its name ends as `Song [x].mp3"`.
  const Scenario scenarios[] = {
      {"DASH video and audio merged (yt-dlp 2023.03.04)",
       {
           {"[generic] Extracting URL: http://127.0.0.1:8765/out.mpd", std::nullopt, "", ""},
           {"[dashsegments] Total fragments: 2", std::nullopt, "", ""},
           {"[download] Destination: out/out.f0.mp4", std::nullopt, "out/out.f0.mp4", "out.f0.mp4"},
           {"[PROGRESS]  50.0% |  314.04KiB/s | 00:00 |        N/A | out/out.f0.mp4",
            Event{"downloading", 50.0, "314.04KiB/s", "00:00", "N/A", "out.f0.mp4"},
            "out/out.f0.mp4", "out.f0.mp4"},
           {"[PROGRESS] 100.0% | 8.36MiB/s | NA |   99.24KiB | out/out.f0.mp4",
            Event{"downloading", 100.0, "8.36MiB/s", "--:--", "99.24KiB", "out.f0.mp4"},
            "out/out.f0.mp4", "out.f0.mp4"},
           {"[download] Destination: out/out.f1.m4a", std::nullopt, "out/out.f0.mp4", "out.f0.mp4"},
           {"[PROGRESS]   4.8% |  442.53KiB/s | 00:00 |        N/A | out/out.f1.m4a",
            Event{"downloading", 4.8, "442.53KiB/s", "00:00", "N/A", "out.f0.mp4"},
            "out/out.f0.mp4", "out.f0.mp4"},
           {"[Merger] Merging formats into \"out/out.mp4\"", merging("out.mp4"), "out/out.mp4",
            "out.mp4"},
           {"Deleting original file out/out.f0.mp4 (pass -k to keep)", std::nullopt, "out/out.mp4",
            "out.mp4"},
       }},
      {"progress template before any destination sets the file name from its last field's name",
       {
           {"[PROGRESS]   0.0% | Unknown B/s | Unknown |    2.50MiB | /v/.clipwarden-1a2b3c4d/clip \xE2\xA7\xB8 2.webm",
            Event{"downloading", 0.0, "Unknown B/s", "Unknown", "2.50MiB", "clip \xE2\xA7\xB8 2.webm"}, "",
            "clip \xE2\xA7\xB8 2.webm"},
           {"[download] Destination: /v/clip.webm", std::nullopt, "/v/clip.webm", "clip \xE2\xA7\xB8 2.webm"},
           {"[PROGRESS]  12.5% | 1.20 MiB/s | 00:07 | 2.50 MiB | other.webm",
            Event{"downloading", 12.5, "1.20 MiB/s", "00:07", "2.50 MiB", "clip \xE2\xA7\xB8 2.webm"},
            "/v/clip.webm", "clip \xE2\xA7\xB8 2.webm"},
       }},
      {"standard download lines and audio extraction",
       {
           {"   [download] Destination: /v/Song [x].webm  ", std::nullopt, "/v/Song [x].webm",
            "Song [x].webm"},
           {"[download]  45.3% of 3.21MiB at 512.00KiB/s ETA 00:04",
            Event{"downloading", 45.3, "512.00KiB/s", "00:04", "3.21MiB", "Song [x].webm"},
            "/v/Song [x].webm", "Song [x].webm"},
           {"[download]  99.0% of ~3.21MiB at  1.00MiB/s ETA NA",
            Event{"downloading", 99.0, "1.00MiB/s", "NA", "~3.21MiB", "Song [x].webm"},
            "/v/Song [x].webm", "Song [x].webm"},
           {"[download] 100% of 3.21MiB in 00:00:02 at 1.5MiB/s", std::nullopt, "/v/Song [x].webm",
            "Song [x].webm"},
           {"[ExtractAudio] Destination: \"/v/Song [x].mp3\"", merging("Song [x].mp3\""),
            "\"/v/Song [x].mp3\"", "Song [x].mp3\""},
           {"[ExtractAudio] Destination: /v/Song [x].mp3", merging("Song [x].mp3"),
            "/v/Song [x].mp3", "Song [x].mp3"},
           {"[EmbedThumbnail] mutagen: Adding thumbnail to \"/v/Song [x].mp3\"", std::nullopt,
            "/v/Song [x].mp3", "Song [x].mp3"},
       }},
      {"odd lines change nothing",
       {
           {"", std::nullopt, "", ""},
           {" \t\xE2\x80\x83 ", std::nullopt, "", ""},
           {"WARNING: [youtube] Something [Merger] happened", merging(""), "", ""},
           {"[PROGRESS] 1.2.3% | 1KiB/s | 00:01 | 3KiB | a.mp4",
            Event{"downloading", 0.0, "1KiB/s", "00:01", "3KiB", "a.mp4"}, "", "a.mp4"},
           {"[PROGRESS] .% | 1KiB/s | 00:01 | 3KiB | a.mp4",
            Event{"downloading", 0.0, "1KiB/s", "00:01", "3KiB", "a.mp4"}, "", "a.mp4"},
           // Arabic-Indic digits match \d but do not read as a number.
           {"[PROGRESS] \xD9\xA5\xD9\xA0% | 1KiB/s | 00:01 | 3KiB | a.mp4",
            Event{"downloading", 0.0, "1KiB/s", "00:01", "3KiB", "a.mp4"}, "", "a.mp4"},
           {"[PROGRESS] 5.% | 1KiB/s | NA | 3KiB | b.mp4",
            Event{"downloading", 5.0, "1KiB/s", "--:--", "3KiB", "a.mp4"}, "", "a.mp4"},
           // Trimming removes the space after the last bar, so an empty file name field
           // leaves a line that the template pattern no longer matches.
           {"[PROGRESS] 5% | 1KiB/s | NA | 3KiB | ", std::nullopt, "", "a.mp4"},
           {"[PROGRESS] 50% | 1KiB/s | N/A | 3KiB | x", Event{"downloading", 50.0, "1KiB/s", "N/A", "3KiB", "a.mp4"}, "", "a.mp4"},
           {"[download] Destination:", std::nullopt, "", "a.mp4"},
           {"[download] Destination: later.mp4", std::nullopt, "later.mp4", "a.mp4"},
           {"[Merger] Merging formats into \"\"", merging(""), "", ""},
       }},
      {"prefix text removed wherever it occurs; merger quotes trimmed from both ends only",
       {
           {"[Merger] Merging formats into \"\"C:\\v\\a \"b\".mp4\"\"", merging("a \"b\".mp4"),
            "C:\\v\\a \"b\".mp4", "a \"b\".mp4"},
       }},
      {"every occurrence of the destination text is removed",
       {
           {"[download] Destination: x [download] Destination: y", std::nullopt, "x  y", "x  y"},
       }},
  };
  for (const auto& scenario : scenarios) run(scenario);
}

TEST(DownloadLineRules, FileNameOfPath) {
  // Both slashes separate, even mixed in one path, and a trailing slash or "/." is skipped:
  // "/v/folder/." gives "folder". Where no name is left, as in "/", "C:\" or "/v/..", the whole
  // input comes back instead of an empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"/v/clip.mp4", "clip.mp4"},        {"C:\\v\\clip.mp4", "clip.mp4"},
      {"C:/v\\mixed/clip.mp4", "clip.mp4"}, {"clip.mp4", "clip.mp4"},
      {"/v/folder/", "folder"},           {"/v/folder/.", "folder"},
      {"", ""},                           {"/", "/"},
      {"C:\\", "C:\\"},                   {"C:", "C:"},
      {"/v/..", "/v/.."},                 {"..", ".."},
      {".", "."},                         {"\xE6\x97\xA5\xE6\x9C\xAC/\xE5\x8B\x95\xE7\x94\xBB.mp4", "\xE5\x8B\x95\xE7\x94\xBB.mp4"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(clw::downloader::file_name_of_path(path), name) << path;
  }
}

TEST(DownloadLineRules, ReadPercent) {
  // Only ASCII digits with at most one dot count, and a digit on one side of the dot is enough.
  // Anything else reads as 0 as a whole, not up to the bad character: "1e3" is 0, neither 1 nor
  // 1000.
  const std::pair<std::string, double> cases[] = {
      {"45.3", 45.3}, {"100", 100}, {"5.", 5}, {".5", 0.5}, {"007", 7}, {"0", 0},
      {"1.2.3", 0},   {".", 0},     {"", 0},   {"1e3", 0},  {"-1", 0},  {"\xD9\xA5", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_DOUBLE_EQ(clw::downloader::read_percent(text), value) << text;
  }
}

TEST(DownloadLineRules, LongLinesAreReadInLinearTime) {
  DownloadLineInterpreter interpreter;
  // A megabyte of near-matches of both patterns must neither crash nor hang.
  std::string line;
  while (line.size() < (1u << 20)) line += "[PROGRESS] 1% | a b | c | d e [download] 1% of ";
  // The piece is 47 bytes long, so the loop stops after 22311 copies, at 1048617 bytes.
  EXPECT_FALSE(interpreter.interpret(line).has_value());
  const std::string name(1u << 20, 'n');
  // The same interpreter is used again: the name can come from this line's last field only because
  // the long line before left no tracked name.
  const auto event = interpreter.interpret("[PROGRESS] 1% | 1KiB/s | 00:01 | 3KiB | " + name);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->filename, name);
}

}  // namespace
