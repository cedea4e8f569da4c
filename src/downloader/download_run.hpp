// One download from start to end: yt-dlp started with the download's command line, its process
// kept in the manager's slot so that it can be cancelled, its output turned into
// "download-progress" events, and its end settled into one "complete" or "error" event (or none
// after a cancel).
#pragma once

#include "downloader/download_command_line.hpp"
#include "downloader/download_manager.hpp"
#include "downloader/event_emitter.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace clw::downloader {

// Completes with nothing once the download has sent its final event or was cancelled; with a
// failure text, and without having sent any event, when yt-dlp could not be started or its
// output pipes could not be taken.
asio::awaitable<std::optional<std::string>> run_download(EmitFn emit,
                                                         std::shared_ptr<ActiveChild> active_child,
                                                         std::filesystem::path ytdlp_path,
                                                         std::optional<std::filesystem::path> ffmpeg_path,
                                                         DownloadRequest request);

}  // namespace clw::downloader
