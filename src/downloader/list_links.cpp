#include "downloader/list_links.hpp"

namespace clw::downloader {
namespace {

constexpr std::string_view list_filter = "!playlist_id";

// yt-dlp: "[download] <list title> does not pass filter (<filter>), skipping ..". The title comes
// first and may hold any text, so the line is known by its start and its end.
constexpr std::string_view refused_line_start = "[download] ";
constexpr std::string_view refused_line_end = " does not pass filter (!playlist_id), skipping ..";

}  // namespace

bool is_list_type(std::string_view result_type) {
  return result_type == "playlist" || result_type == "multi_video";
}

std::vector<std::string> refuse_list_arguments() {
  return {"--break-match-filters", std::string(list_filter)};
}

bool is_list_refused_line(std::string_view line) {
  return line.starts_with(refused_line_start) && line.ends_with(refused_line_end);
}

}  // namespace clw::downloader
