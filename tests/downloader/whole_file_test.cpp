// The whole-file check's reading of ffprobe's report, and where ffprobe is found.
#include "downloader/whole_file.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using clw::downloader::FilePromise;
using clw::downloader::fault_in_probe;
using clw::downloader::promise_of;

// A report as ffprobe writes it: one stream per (type, listed, read); a listed count of -1 is
// left out, as ffprobe does for formats without an index.
std::string report(std::initializer_list<std::tuple<const char*, int, int>> streams) {
  std::string text = R"({"programs": [], "streams": [)";
  bool first = true;
  for (const auto& [type, listed, read] : streams) {
    if (!first) text += ",";
    first = false;
    text += std::string(R"({"codec_type": ")") + type + "\"";
    if (listed >= 0) text += R"(, "nb_frames": ")" + std::to_string(listed) + "\"";
    text += R"(, "nb_read_packets": ")" + std::to_string(read) + "\"}";
  }
  return text + "]}";
}

TEST(WholeFile, TheReportShowsWhatIsMissing) {
  const FilePromise merged = promise_of(false, true);
  const FilePromise single_video = promise_of(false, false);
  const FilePromise sound = promise_of(true, false);
  const struct {
    const char* name;
    std::string report;
    FilePromise promise;
    std::optional<std::string> fault;
  } cases[] = {
      {"a whole merge", report({{"video", 100, 100}, {"audio", 174, 174}}), merged, std::nullopt},
      {"a picture cut short: fewer packets than its index lists", report({{"video", 100, 57}, {"audio", 174, 174}}),
       merged, "its picture stream ends after 57 of 100 packets"},
      {"a sound cut short", report({{"video", 100, 100}, {"audio", 174, 98}}), merged,
       "its audio stream ends after 98 of 174 packets"},
      {"a merge without its sound", report({{"video", 100, 100}}), merged, "it has no sound"},
      {"a single video file need not have a sound", report({{"video", 100, 100}}), single_video, std::nullopt},
      {"a video without a picture", report({{"audio", 174, 174}}), single_video, "it has no picture"},
      {"an MP3 has no index: its packets are not counted against one", report({{"audio", -1, 35}}), sound,
       std::nullopt},
      {"a cover picture beside the sound", report({{"audio", -1, 35}, {"video", 1, 1}}), sound, std::nullopt},
      {"no streams at all", report({}), sound, "it has no sound"},
      {"not JSON", "moov atom not found", sound, "ffprobe found no streams in it"},
      {"JSON without streams", "{}", single_video, "ffprobe found no streams in it"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_in_probe(c.report, c.promise), c.fault) << c.name;
}

TEST(WholeFile, FfprobeIsLookedForBesideFfmpegOnly) {
  clw::test::TempDir dir;
  EXPECT_EQ(clw::downloader::ffprobe_beside(dir / "ffmpeg"), std::nullopt);
  clw::test::write_script(dir / "ffprobe", "exit 0");
  EXPECT_EQ(clw::downloader::ffprobe_beside(dir / "ffmpeg"), dir / "ffprobe");
  clw::test::write_script(dir / "ffprobe.exe", "exit 0");
  EXPECT_EQ(clw::downloader::ffprobe_beside(dir / "ffmpeg.exe"), dir / "ffprobe.exe");
}

}  // namespace
