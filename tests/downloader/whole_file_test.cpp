// The whole-file check's reading of ffprobe's report and error output, where ffprobe is found, and
// when a failure is put down to a full disk.
#include "downloader/whole_file.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using clw::downloader::FilePromise;
using clw::downloader::fault_in_probe;
using clw::downloader::promise_of;

// A report as ffprobe writes it: one stream per (type, listed, read); a listed count of -1 is
// left out, as ffprobe does for formats without an index. The format read is MP4's.
std::string report(std::initializer_list<std::tuple<const char*, int, int>> streams) {
  // The same format name tags the MP4 reader's error lines in the cases below; of the error lines,
  // only those with that tag are expected to count as a fault.
  std::string text = R"({"programs": [], "format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2"}, "streams": [)";
  bool first = true;
  for (const auto& [type, listed, read] : streams) {
    // The comma goes before each stream but the first, so an empty list still gives valid JSON
    // with an empty streams array.
    if (!first) text += ",";
    first = false;
    text += std::string(R"({"codec_type": ")") + type + "\"";
    // Both counts are JSON strings. A listed count of 0 is still written, as only a negative one
    // is left out: {"audio", -1, 35} becomes {"codec_type": "audio", "nb_read_packets": "35"}.
    if (listed >= 0) text += R"(, "nb_frames": ")" + std::to_string(listed) + "\"";
    text += R"(, "nb_read_packets": ")" + std::to_string(read) + "\"}";
  }
  return text + "]}";
}

TEST(WholeFile, TheReportShowsWhatIsMissing) {
  // In the rows below a merge must hold picture and sound, a single video only a picture, and a
  // sound file only a sound. So a lone video stream is a fault for the first and none for the
  // second.
  const FilePromise merged = promise_of(false, true);
  const FilePromise single_video = promise_of(false, false);
  const FilePromise sound = promise_of(true, false);
  // What ffprobe 5.1 wrote reading an MP4 cut at 60 %: a parser's complaint, then the reader's.
  const std::string cut_mp4_errors =
      "[NULL @ 0x55a083d80b40] Invalid NAL unit size (719 > 421).\n"
      "[NULL @ 0x55a083d80b40] missing picture in access unit with size 425\n"
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55a083d7f780] stream 1, offset 0x218af: partial file\n";
  // The reader's words win over the counts: the row with 58 of 100 and 100 of 174 packets expects
  // the partial file message, without its bracketed tag. Short counts matter for video and audio
  // only; a subtitle at 3 of 4 or data at 0 of 9 passes.
  const struct {
    const char* name;
    std::string report;
    std::string errors;
    FilePromise promise;
    std::optional<std::string> fault;
  } cases[] = {
      {"a whole merge", report({{"video", 100, 100}, {"audio", 174, 174}}), "", merged, std::nullopt},
      {"a picture cut short: fewer packets than its index lists", report({{"video", 100, 57}, {"audio", 174, 174}}),
       "", merged, "its picture stream ends after 57 of 100 packets"},
      {"a sound cut short", report({{"video", 100, 100}, {"audio", 174, 98}}), "", merged,
       "its audio stream ends after 98 of 174 packets"},
      {"a subtitle track short of its index", report({{"video", 100, 100}, {"audio", 174, 174}, {"subtitle", 4, 3}}),
       "", merged, std::nullopt},
      {"a data track short of its index", report({{"video", 100, 100}, {"audio", 174, 174}, {"data", 9, 0}}), "",
       merged, std::nullopt},
      {"the reader breaks off", report({{"video", 100, 58}, {"audio", 174, 100}}), cut_mp4_errors, merged,
       "reading it stops: stream 1, offset 0x218af: partial file"},
      {"the reader breaks off where the counts cannot tell", report({{"audio", -1, 35}}),
       "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] stream 0, offset 0x8000: partial file", sound,
       "reading it stops: stream 0, offset 0x8000: partial file"},
      {"a damaged frame: only its decoder speaks", report({{"audio", 174, 174}}),
       "[aac @ 0x563ddefb1d80] Error decoding AAC frame header.\n[NULL @ 0x2] missing picture in access unit\n", sound,
       std::nullopt},
      {"a merge without its sound", report({{"video", 100, 100}}), "", merged, "it has no sound"},
      {"a single video file need not have a sound", report({{"video", 100, 100}}), "", single_video, std::nullopt},
      {"a video without a picture", report({{"audio", 174, 174}}), "", single_video, "it has no picture"},
      {"an MP3 has no index: its packets are not counted against one", report({{"audio", -1, 35}}), "", sound,
       std::nullopt},
      {"a cover picture beside the sound", report({{"audio", -1, 35}, {"video", 1, 1}}), "", sound, std::nullopt},
      {"no streams at all", report({}), "", sound, "it has no sound"},
      {"not JSON", "moov atom not found", "", sound, "ffprobe found no streams in it"},
      {"JSON without streams", "{}", "", single_video, "ffprobe found no streams in it"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_in_probe(c.report, c.errors, c.promise), c.fault) << c.name;
}

// Words that name a full disk settle the matter whatever the room. A failed conversion, or a
// failure without words, is put down to the disk only when little room is measured, and a 404
// never is.
TEST(WholeFile, AFailureIsPutDownToAFullDiskOnlyWhenItMayComeOfOne) {
  const std::string vault = "/media/v";
  // This text replaces the failure altogether; the next one ends in a newline because the failure
  // itself follows it.
  const std::string full = "The vault's disk is full: /media/v has no room left for the download; nothing was put in "
                           "the vault";
  const std::string maybe = "The vault's disk is full or nearly so: /media/v has less than 1 MiB left, which may be "
                            "why the download failed; nothing was put in the vault\n";
  const std::string http_404 = "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found";
  const std::string conversion = "ERROR: Postprocessing: Conversion failed!";
  // 500,000 bytes lie under the 1 MiB (1,048,576 bytes) that the message names.
  const std::uintmax_t half_a_megabyte = 500 * 1000;
  // 4 GiB; without the ull suffix the shift would overflow a 32-bit int.
  const std::uintmax_t plenty = 4ull << 30;
  const struct {
    const char* name;
    std::string failure;
    // Empty when the room is unknown; a failed conversion is then shown as it is, with no guess
    // about the disk.
    std::optional<std::uintmax_t> room;
    std::string shown;
  } cases[] = {
      {"a 404 on a nearly full vault", http_404, half_a_megabyte, http_404},
      {"a 404 with room", http_404, plenty, http_404},
      {"a write that found no room", "ERROR: unable to download video data: [Errno 28] No space left on device",
       plenty, full},
      {"Windows' own words for it", "Cannot move a.mp4 into the vault: There is not enough space on the disk.",
       std::nullopt, full},
      {"ffmpeg failing on a nearly full vault", conversion, half_a_megabyte, maybe + conversion},
      {"ffmpeg failing with room", conversion, plenty, conversion},
      {"ffmpeg failing, the room unknown", conversion, std::nullopt, conversion},
      {"no reason at all on a nearly full vault", "", half_a_megabyte, maybe + "Download process failed"},
  };
  for (const auto& c : cases) {
    // The fallback is for display only: may_be_disk_in still gets the empty original, and the last
    // row expects that to count as a failure a full disk may have caused.
    std::string failure = c.failure.empty() ? "Download process failed" : c.failure;
    EXPECT_EQ(clw::downloader::failure_text(failure, clw::downloader::may_be_disk_in(c.failure), vault, c.room), c.shown)
        << c.name;
  }
  // A file that ends early may come of a disk that filled while ffmpeg finished it.
  const std::string not_whole = clw::downloader::not_whole_text("ffprobe cannot read it");
  EXPECT_EQ(clw::downloader::failure_text(not_whole, true, vault, half_a_megabyte), maybe + not_whole);
  EXPECT_EQ(clw::downloader::failure_text(not_whole, true, vault, plenty), not_whole);
}

TEST(WholeFile, FfprobeIsLookedForBesideFfmpegOnly) {
  clw::test::TempDir dir;
  // Must run before any script is written, while the folder is empty. The ffmpeg file is never
  // created, so only its neighbour's presence matters.
  EXPECT_EQ(clw::downloader::ffprobe_beside(dir / "ffmpeg"), std::nullopt);
  clw::test::write_script(dir / "ffprobe", "exit 0");
  EXPECT_EQ(clw::downloader::ffprobe_beside(dir / "ffmpeg"), dir / "ffprobe");
  // The plain ffprobe is still there, so the result also shows that the .exe ending follows the
  // one in ffmpeg's name.
  clw::test::write_script(dir / "ffprobe.exe", "exit 0");
  EXPECT_EQ(clw::downloader::ffprobe_beside(dir / "ffmpeg.exe"), dir / "ffprobe.exe");
}

}  // namespace
