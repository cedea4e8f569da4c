// Tool status, yt-dlp's self-update and video inspection.
#include "lib/commands.hpp"
#include "lib/not_built_yet.hpp"

namespace clw::lib {

CommandResult get_app_info() { return not_built_yet("get_app_info"); }

CommandResult update_ytdlp() { return not_built_yet("update_ytdlp"); }

CommandResult fetch_video_info(const std::string&) { return not_built_yet("fetch_video_info"); }

}  // namespace clw::lib
