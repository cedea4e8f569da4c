// A JSON description shaped like yt-dlp's --dump-single-json output for a YouTube video (about
// half a megabyte: formats with long signed URLs, thumbnails, automatic captions, heat map),
// written the way Python's json.dumps writes it (", " and ": " separators, non-ASCII escaped).
#pragma once

#include "downloader/ytdlp_raw_json.hpp"

#include <string>

namespace clw::test {

std::string youtube_like_dump();

// The seven members of that dump as the reader must return them.
clw::downloader::YtDlpRawJson youtube_like_dump_record();

}  // namespace clw::test
