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

// Runs the download that entered the slot as `id` (ActiveChild::enter, done by whoever starts
// it, so that a cancel right after the start is never lost). Completes with nothing once the
// download has sent its final event, or was stopped; either way its working folder is gone by
// then. With a failure text, and without having sent any event, when the vault takes no
// working folder, yt-dlp could not be started or its output pipes could not be taken. The download
// has left the slot when it completes.
asio::awaitable<std::optional<std::string>> run_download(EmitFn emit,
                                                         std::shared_ptr<ActiveChild> active_child,
                                                         DownloadId id,
                                                         std::filesystem::path ytdlp_path,
                                                         std::optional<std::filesystem::path> ffmpeg_path,
                                                         DownloadRequest request);

}  // namespace clw::downloader
