// The ten commands of the page. Quick synchronous commands run on the UI thread inside the
// dispatcher, those that run a tool or wait on D-Bus on the shell's tool lanes; asynchronous
// ones run as tasks on the application's runtime. Each answers its JSON value or
// fails with one message text, which is the whole error the page receives.
#pragma once

#include "downloader/download_manager.hpp"
#include "shell/app_handle.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace clw::lib {

// Ordered JSON keeps the keys of records (AppInfo, VideoMetadata) in declaration order.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// The failure of the commands that need yt-dlp when find_binary finds none.
inline constexpr const char* ytdlp_not_found = "yt-dlp executable not found in bin/ or PATH";

// The failure of an inspection that a newer one replaced while it waited or ran.
inline constexpr const char* inspection_replaced = "Inspection stopped: a newer inspection replaced it.";

// Tool status and inspection (commands_tools.cpp).
CommandResult get_app_info();
CommandResult update_ytdlp();
// As an inspection arrives: its place in line. Only the newest inspection runs: one still
// running is stopped with its yt-dlp, and an older one that has not started never starts.
std::uint64_t line_up_inspection();
CommandResult fetch_video_info(const std::string& url, std::uint64_t place_in_line);

// Downloads (commands_download.cpp). `app` emits the progress events; `manager` is the state.
// `id` is the download's entry in the slot, made as the call arrived
// (`manager.active_child->enter()`), so that a cancel sent right after the start reaches it.
asio::awaitable<CommandResult> start_download(shell::AppHandle app, downloader::DownloadManager manager,
                                              downloader::DownloadId id, std::string url, std::string quality,
                                              bool is_audio, std::string format, std::string output_dir);
// `stopped` is the download that the cancel stopped as it arrived
// (`manager.active_child->stop_current()`); answers once that download has ended.
asio::awaitable<CommandResult> cancel_download(downloader::DownloadManager manager,
                                               std::optional<downloader::DownloadId> stopped);
// When the page goes (a reload, or its web process ended): stops every running download as
// `cancel_download` does, since no page could follow or stop it any more. Does not wait.
void stop_downloads_of_gone_page(const shell::AppHandle& app);
// At the program's exit (window closed, SIGTERM, SIGINT): stops every running download as
// `cancel_download` does, and returns once they have removed what they wrote (bounded).
void stop_downloads_at_exit(const shell::AppHandle& app);

// Files and folders (commands_files.cpp).
CommandResult open_file_path(const std::string& path);
CommandResult open_folder_path(const std::string& path);
CommandResult locate_file_path(const std::string& path);
CommandResult check_files_exist(const std::vector<std::string>& paths);

// The folder picker (command_pick_folder.cpp). The page sends no arguments; `app` reaches the UI
// thread, where the dialog must run (see shell/main_thread.hpp).
asio::awaitable<CommandResult> pick_download_folder(shell::AppHandle app);

}  // namespace clw::lib
