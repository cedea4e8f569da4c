/*
 * Pins the JSON text of download progress events by building a payload with each factory function
 * and comparing its dump with a literal, so a renamed, reordered or dropped key fails as surely as
 * a wrong value.
 */
#include "downloader/progress_payload.hpp"

#include <gtest/gtest.h>

namespace {

using clw::downloader::DownloadProgressPayload;
using clw::downloader::to_json;

TEST(ProgressPayload, EachStatusWritesItsExactValuesWithAllEightKeysInOrder) {
  struct Case {
    DownloadProgressPayload payload;
    const char* json;
  };
  // Merging and complete events carry fixed texts and percentages, such as 98.0 and "FFMPEG" while
  // merging. Absent paths and messages must appear as null, also when a download completes without
  // a known path.
  const Case cases[] = {
      {DownloadProgressPayload::downloading(42.5, "1.2MiB/s", "00:10", "10.0MiB", "clip.mp4"),
       R"({"status":"downloading","percent":42.5,"speed":"1.2MiB/s","eta":"00:10","totalBytes":"10.0MiB","filename":"clip.mp4","filePath":null,"errorMsg":null})"},
      {DownloadProgressPayload::merging("clip.mp4"),
       R"({"status":"merging","percent":98.0,"speed":"FFMPEG","eta":"00:01","totalBytes":"--","filename":"clip.mp4","filePath":null,"errorMsg":null})"},
      {DownloadProgressPayload::complete("clip.mp4", "/v/clip.mp4"),
       R"({"status":"complete","percent":100.0,"speed":"0.0 MB/s","eta":"00:00","totalBytes":"100%","filename":"clip.mp4","filePath":"/v/clip.mp4","errorMsg":null})"},
      {DownloadProgressPayload::complete("clip.mp4", std::nullopt),
       R"({"status":"complete","percent":100.0,"speed":"0.0 MB/s","eta":"00:00","totalBytes":"100%","filename":"clip.mp4","filePath":null,"errorMsg":null})"},
      {DownloadProgressPayload::error("ERROR: boom"),
       R"({"status":"error","percent":0.0,"speed":"","eta":"","totalBytes":"","filename":"","filePath":null,"errorMsg":"ERROR: boom"})"},
  };
  for (const auto& c : cases) {
    // Comparing text rather than parsed objects makes key order count, and tells 98.0 from 98.
    EXPECT_EQ(to_json(c.payload).dump(), c.json);
    EXPECT_TRUE(to_json(c.payload)["percent"].is_number());
  }
}

}  // namespace
