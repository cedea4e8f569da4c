// Video inspection: one yt-dlp run that dumps a link's description as JSON, read into the few
// values the page's video card shows.
#pragma once

#include "downloader/ytdlp_raw_json.hpp"
#include "platform/tool_stop.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clw::downloader {

struct VideoMetadata {
  std::string title = {};
  std::string uploader = {};
  std::optional<double> duration = {};  // seconds
  std::optional<std::uint64_t> view_count = {};
  std::optional<std::string> thumbnail = {};
  std::string webpage_url = {};

  bool operator==(const VideoMetadata&) const = default;
};

// Fills the gaps of what yt-dlp described: "Untitled Video", the channel or "Unknown Artist" for
// the uploader, and the link as given for the page address. An empty text counts as given.
VideoMetadata make_video_metadata(YtDlpRawJson raw, std::string_view link);

// The answer of `fetch_video_info`: every key always present, in the record's order; absent
// values, and a duration that is not finite, as null.
nlohmann::ordered_json to_json(const VideoMetadata& metadata);

// The arguments of the JSON dump: one video, playlists not expanded, no warnings, none of the
// user's yt-dlp configuration files, and the link after "--" so that a link beginning with "-" is
// never taken as an option.
std::vector<std::string> inspection_arguments(std::string_view link);

// Runs yt-dlp at `ytdlp` for `link` and waits for it without a time limit. Fails with
// "Failed to execute yt-dlp: ..." when it cannot start, with its trimmed error output (or
// "Unknown error inspecting video") when it fails, and with "Failed to parse metadata JSON: ..."
// when its output breaks the reading rules. A link that yt-dlp describes as a list of videos fails
// with `list_link_refusal`: a download fetches one video. `stopper`, when given, can stop the run from another
// thread; it then fails as one that could not start.
std::expected<VideoMetadata, std::string> fetch_metadata(const std::filesystem::path& ytdlp, std::string_view link,
                                                         std::shared_ptr<platform::ToolStopper> stopper = nullptr);

}  // namespace clw::downloader
