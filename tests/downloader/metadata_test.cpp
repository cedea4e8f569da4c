/*
 * Checks how yt-dlp's JSON record becomes the video card's metadata and how that is written back
 * as JSON. The first tests call the conversion functions directly. The FetchMetadata tests run the
 * whole path against small shell scripts in yt-dlp's place, which record their arguments and then
 * print or fail as the case demands. Error texts are compared closely, so changing their wording
 * in the code means changing these tables too.
 */
#include "downloader/metadata.hpp"

#include "downloader/list_links.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using clw::downloader::fetch_metadata;
using clw::downloader::list_link_refusal;
using clw::downloader::make_video_metadata;
using clw::downloader::to_json;
using clw::downloader::VideoMetadata;
using clw::downloader::YtDlpRawJson;
using clw::test::read_file;
using clw::test::TempDir;
using clw::test::write_script;

const std::string link = "https://youtu.be/Xk3vPixel01";

// Only absent fields are gaps. The uploader falls back to the channel and then to "Unknown
// Artist", and a missing page link to the given one. An empty string counts as a value: with
// uploader "" and channel "Chan" the result is "", not "Chan".
TEST(VideoMetadataFromRecord, FillsTheGapsWithTheFixedDefaults) {
  const struct {
    YtDlpRawJson raw;
    VideoMetadata expected;
  } cases[] = {
      {{}, {.title = "Untitled Video", .uploader = "Unknown Artist", .webpage_url = link}},
      {{.uploader = std::nullopt, .channel = "Chan"}, {.title = "Untitled Video", .uploader = "Chan", .webpage_url = link}},
      {{.title = "", .uploader = "", .channel = "Chan"}, {.title = "", .uploader = "", .webpage_url = link}},
      {{.uploader = "Up", .channel = "Chan"}, {.title = "Untitled Video", .uploader = "Up", .webpage_url = link}},
      {{.title = "T", .uploader = "U", .channel = "C", .duration = 212.5, .view_count = 9, .thumbnail = "th",
        .webpage_url = "https://www.youtube.com/watch?v=Xk3vPixel01"},
       {.title = "T", .uploader = "U", .duration = 212.5, .view_count = 9, .thumbnail = "th",
        .webpage_url = "https://www.youtube.com/watch?v=Xk3vPixel01"}},
      {{.webpage_url = ""}, {.title = "Untitled Video", .uploader = "Unknown Artist", .webpage_url = ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_video_metadata(c.raw, link), c.expected) << to_json(c.expected).dump();
  }
  // The link is used exactly as given, untrimmed.
  EXPECT_EQ(make_video_metadata({}, "  -x \n").webpage_url, "  -x \n");
}

// Comparing the dumped text pins key order and spacing as well as values. Absent fields are
// written as null rather than left out, and so are infinity and NaN, which JSON cannot express.
// 18446744073709551615 is the largest unsigned 64-bit number, so a view count that passes through
// a signed type or a double would fail here.
TEST(VideoMetadataJson, IsCompactWithEveryKeyInOrder) {
  const struct {
    VideoMetadata metadata;
    std::string json;
  } cases[] = {
      {{.title = "Untitled Video", .uploader = "Unknown Artist", .webpage_url = link},
       R"({"title":"Untitled Video","uploader":"Unknown Artist","duration":null,"view_count":null,"thumbnail":null,"webpage_url":"https://youtu.be/Xk3vPixel01"})"},
      {{.title = "Caf\xC3\xA9 \"8-bit\" \\ \xF0\x9F\x8E\xB5\n", .uploader = "", .duration = 212.0,
        .view_count = 18446744073709551615ULL, .thumbnail = "", .webpage_url = "w"},
       "{\"title\":\"Caf\xC3\xA9 \\\"8-bit\\\" \\\\ \xF0\x9F\x8E\xB5\\n\",\"uploader\":\"\",\"duration\":212.0,"
       "\"view_count\":18446744073709551615,\"thumbnail\":\"\",\"webpage_url\":\"w\"}"},
      {{.title = "t", .uploader = "u", .duration = std::numeric_limits<double>::infinity(), .webpage_url = "w"},
       R"({"title":"t","uploader":"u","duration":null,"view_count":null,"thumbnail":null,"webpage_url":"w"})"},
      {{.title = "t", .uploader = "u", .duration = std::numeric_limits<double>::quiet_NaN(), .webpage_url = "w"},
       R"({"title":"t","uploader":"u","duration":null,"view_count":null,"thumbnail":null,"webpage_url":"w"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.metadata).dump(), c.json);
  }
  // Any duration reads back as the same 64-bit value.
  for (double seconds : {0.1, 212.04166666666666, 1e300, 4.9e-324, -0.0}) {
    // The values include 0.1, which has no exact binary form, and 4.9e-324, the smallest positive
    // double; both are lost if too few digits are written.
    const auto text = to_json({.duration = seconds}).dump();
    EXPECT_EQ(nlohmann::json::parse(text)["duration"].get<double>(), seconds) << text;
  }
}

// A stand-in for yt-dlp that records its arguments, one per line, next to itself.
fs::path fake_ytdlp(const TempDir& dir, const std::string& body) {
  // printf '%s\n' records each argument unaltered, where echo might interpret a leading "-" or a
  // backslash. The body runs last, so its output and exit status are what the caller sees. A
  // second call with the same `dir` uses the same path, so its script takes the place of the
  // first.
  const fs::path tool = dir / "yt-dlp";
  write_script(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n" + body);
  return tool;
}

TEST(FetchMetadata, RunsYtDlpWithTheDumpArgumentsAndTheLinkAfterTheirEnd) {
  TempDir dir;
  const auto tool = fake_ytdlp(dir, R"(printf '{"title":"T","view_count":3}')");
  // Each text has to arrive as one unchanged argument: the one with spaces must not be split or
  // trimmed, and the empty one must still be passed, which shows as an empty last line.
  for (const std::string& given : {link, std::string("-U"), std::string(" --exec rm x "), std::string("")}) {
    const auto result = fetch_metadata(tool, given);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(dir / "args"),
              "--dump-single-json\n--flat-playlist\n--no-warnings\n--no-playlist\n--ignore-config\n--\n" + given + "\n");
    // The script's record has no webpage_url, so the given text comes back in its place.
    EXPECT_EQ(*result, (VideoMetadata{.title = "T", .uploader = "Unknown Artist", .view_count = 3, .webpage_url = given}));
  }
}

// A failed exit is judged before the output is read: exit 2 with a valid "{}" is still an error.
// Its text is the trimmed error output, with inner line breaks kept, or a fixed sentence when that
// is blank or a signal ended the tool. After exit 0, the record itself must parse and must not be
// a list.
TEST(FetchMetadata, ReportsEachKindOfFailureWithItsText) {
  const struct {
    const char* body;
    std::string error;  // exact, or a prefix when it ends with "..."
  } cases[] = {
      {"echo 'ERROR: [youtube] Xk3vPixel01: Video unavailable' >&2; exit 1",
       "ERROR: [youtube] Xk3vPixel01: Video unavailable"},
      {"printf '\\n  ERROR: two\\nlines\\t\\n\\n' >&2; echo '{}'; exit 2", "ERROR: two\nlines"},
      {"printf ' \\n\\t' >&2; echo '{\"title\":\"ignored\"}'; exit 1", "Unknown error inspecting video"},
      {"exit 1", "Unknown error inspecting video"},
      {"printf 'bad \\377 byte' >&2; exit 1", "bad \xEF\xBF\xBD byte"},
      {"kill -KILL $$", "Unknown error inspecting video"},
      {"exit 0", "Failed to parse metadata JSON: ..."},
      {"echo '{\"title\":\"T\"} trailing'", "Failed to parse metadata JSON: trailing characters at line 1 column ..."},
      {"echo '{\"view_count\":-1,\"title\":\"T\"}'", "Failed to parse metadata JSON: invalid value: integer `-1`..."},
      {"echo '{\"duration\":\"212\"}'", "Failed to parse metadata JSON: invalid type: string \"212\"..."},
      {"echo '[\"a\",null,\"c\"]'", "Failed to parse metadata JSON: invalid length 3, expected struct YtDlpRawJson with 7 elements..."},
      // a list of videos (a playlist, a channel, search results) is no video to download
      {"echo '{\"_type\":\"playlist\",\"title\":\"Mix\",\"entries\":[]}'", std::string(list_link_refusal)},
      {"echo '{\"_type\":\"multi_video\",\"title\":\"Parts\"}'", std::string(list_link_refusal)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto tool = fake_ytdlp(dir, c.body);
    const auto result = fetch_metadata(tool, link);
    ASSERT_FALSE(result.has_value()) << c.body;
    // The three dots are cut off before comparing, so "...column ..." matches whatever column
    // number follows.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(result.error().starts_with(c.error.substr(0, c.error.size() - 3))) << c.body << "\n" << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error) << c.body;
    }
  }
}

// What decides is the "_type" at the top of the record. A playlist nested in "entries" does not
// turn the video around it into a list, and neither does the type "url".
TEST(FetchMetadata, AVideoIsNoListWhateverItsEntries) {
  TempDir dir;
  for (const char* json : {R"({"_type":"video","title":"T"})", R"({"title":"T","entries":[{"_type":"playlist"}]})",
                           R"({"title":"T","_type":"url"})"}) {
    const auto tool = fake_ytdlp(dir, std::string("echo '") + json + "'");
    const auto result = fetch_metadata(tool, link);
    ASSERT_TRUE(result.has_value()) << json << "\n" << result.error();
    EXPECT_EQ(result->title, "T");
  }
}

TEST(FetchMetadata, FailsToExecuteAMissingOrUnrunnableTool) {
  TempDir dir;
  clw::test::write_file(dir / "not-executable", "#!/bin/sh\necho '{}'\n");
  // Three ways to be unrunnable: a path that does not exist, a file without execute permission,
  // and a folder.
  for (const fs::path& tool : {dir / "missing" / "yt-dlp", dir / "not-executable", dir.path()}) {
    const auto result = fetch_metadata(tool, link);
    ASSERT_FALSE(result.has_value()) << tool;
    EXPECT_TRUE(result.error().starts_with("Failed to execute yt-dlp: ")) << result.error();
    // Something must follow the prefix, so that the user sees the system's reason too.
    EXPECT_GT(result.error().size(), std::string("Failed to execute yt-dlp: ").size()) << result.error();
  }
}

// Byte \377 never occurs in UTF-8 and becomes one U+FFFD, the bytes EF BF BD. The invalid pair
// \300\257 becomes two, one for each byte. The output on the error stream does not matter when the
// exit status is 0.
TEST(FetchMetadata, ReadsOutputThatIsNotValidUtf8WithReplacementCharacters) {
  TempDir dir;
  const auto tool = fake_ytdlp(dir, R"(printf '{"title":"a\377b","uploader":"\300\257","channel":1.5}' ; echo 'noise' >&2)");
  const auto result = fetch_metadata(tool, link);
  ASSERT_FALSE(result.has_value());  // channel is a number, so the whole record fails...
  const auto fixed = fake_ytdlp(dir, R"(printf '{"title":"a\377b","uploader":"\300\257"}' ; echo 'noise' >&2)");
  const auto read = fetch_metadata(fixed, link);  // ...while bad bytes alone do not
  ASSERT_TRUE(read.has_value()) << read.error();
  // The literal is split because a hex escape takes every hex digit that follows: "\xBDb" would be
  // read as one escape.
  EXPECT_EQ(read->title, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(read->uploader, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The second record has no duration, so a value of 1 there would have come from the first call.
TEST(FetchMetadata, HoldsNothingBetweenCalls) {
  TempDir dir;
  const auto first = fetch_metadata(fake_ytdlp(dir, R"(echo '{"title":"one","duration":1}')"), link);
  const auto second = fetch_metadata(fake_ytdlp(dir, R"(echo '{"title":"two"}')"), link);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->title, "one");
  EXPECT_EQ(second->title, "two");
  EXPECT_FALSE(second->duration.has_value());
}

}  // namespace
