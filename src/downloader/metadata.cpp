/*
 * Describes the single video behind a link by running yt-dlp once and reading what it prints.
 * fetch_metadata drives the path: it runs the tool with inspection_arguments, turns a failed run,
 * unreadable output or a list into an error text, and hands the remaining raw values to
 * make_video_metadata. to_json is a separate step for turning the finished record into the page's
 * answer. Nothing is kept between calls.
 */
#include "downloader/metadata.hpp"

#include "downloader/list_links.hpp"
#include "downloader/user_config.hpp"

#include "platform/tool_run.hpp"
#include "platform/utf8.hpp"

#include <cmath>
#include <utility>
#include <variant>

namespace clw::downloader {

VideoMetadata make_video_metadata(YtDlpRawJson raw, std::string_view link) {
  VideoMetadata metadata;
  // The raw record is taken by value, so its texts can be moved out instead of copied. Only an
  // absent title gets the fallback.
  metadata.title = raw.title ? std::move(*raw.title) : "Untitled Video";
  // The uploader wins when both names are present; the channel is read only when there is no
  // uploader.
  if (raw.uploader) {
    metadata.uploader = std::move(*raw.uploader);
  } else if (raw.channel) {
    metadata.uploader = std::move(*raw.channel);
  } else {
    metadata.uploader = "Unknown Artist";
  }
  metadata.duration = raw.duration;
  metadata.view_count = raw.view_count;
  metadata.thumbnail = std::move(raw.thumbnail);
  metadata.webpage_url = raw.webpage_url ? std::move(*raw.webpage_url) : std::string(link);
  return metadata;
}

nlohmann::ordered_json to_json(const VideoMetadata& metadata) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["title"] = metadata.title;
  json["uploader"] = metadata.uploader;
  // JSON has no notation for infinity or NaN, hence the null. The optional is tested first because
  // reading an empty one is undefined.
  json["duration"] = metadata.duration && std::isfinite(*metadata.duration) ? nlohmann::ordered_json(*metadata.duration)
                                                                             : nlohmann::ordered_json(nullptr);
  json["view_count"] = metadata.view_count ? nlohmann::ordered_json(*metadata.view_count) : nlohmann::ordered_json(nullptr);
  json["thumbnail"] = metadata.thumbnail ? nlohmann::ordered_json(*metadata.thumbnail) : nlohmann::ordered_json(nullptr);
  json["webpage_url"] = metadata.webpage_url;
  return json;
}

std::vector<std::string> inspection_arguments(std::string_view link) {
  return {"--dump-single-json", "--flat-playlist", "--no-warnings", "--no-playlist",
          std::string(ignore_user_config), "--", std::string(link)};
}

std::expected<VideoMetadata, std::string> fetch_metadata(const std::filesystem::path& ytdlp, std::string_view link,
                                                         std::shared_ptr<platform::ToolStopper> stopper) {
  auto run = platform::run_tool(ytdlp, inspection_arguments(link), {.stopper = std::move(stopper)});
  if (!run) return std::unexpected("Failed to execute yt-dlp: " + run.error());
  // The exit code is judged before standard output is parsed, so a failed run reports yt-dlp's own
  // words rather than a JSON error.
  if (run->exit_code != 0) {
    const std::string error_output = utf8::decode_lossy(run->err);
    const std::string_view trimmed = utf8::trim(error_output);
    if (trimmed.empty()) return std::unexpected(std::string("Unknown error inspecting video"));
    return std::unexpected(std::string(trimmed));
  }
  const std::string output = utf8::decode_lossy(run->out);
  auto read = read_ytdlp_raw_json(output);
  if (auto* error = std::get_if<RawJsonError>(&read)) {
    return std::unexpected("Failed to parse metadata JSON: " + error->describe());
  }
  auto& raw = std::get<YtDlpRawJson>(read);
  // This test has to come before the record is moved from on the next line. A description without
  // a result type passes as a single video.
  if (raw.result_type && is_list_type(*raw.result_type)) return std::unexpected(std::string(list_link_refusal));
  return make_video_metadata(std::move(raw), link);
}

}  // namespace clw::downloader
