// Links that yt-dlp resolves to a list of videos (a playlist, a channel, search results): the
// program fetches one video per download, so such a link is refused, at inspection and again at
// download, before any video of it is fetched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace clw::downloader {

// What the page shows for a list link, at inspection and at download alike.
inline constexpr std::string_view list_link_refusal =
    "This link leads to a list of videos (a playlist, a channel or search results), not to one "
    "video: open the video you want and use its own link";

// True for the "_type" of yt-dlp's JSON description of a list: "playlist" or "multi_video".
bool is_list_type(std::string_view result_type);

// Arguments that make yt-dlp stop at a list before it fetches any of its videos: the list's own
// description carries a list id, a single video's none, and a rejected item ends the run.
std::vector<std::string> refuse_list_arguments();

// True for the line that yt-dlp prints when those arguments stopped it at a list.
bool is_list_refused_line(std::string_view line);

}  // namespace clw::downloader
