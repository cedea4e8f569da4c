// The ten commands of the page. Synchronous commands run on the UI thread inside the dispatcher;
// asynchronous ones run as tasks on the application's runtime. Each answers its JSON value or
// fails with one message text, which is the whole error the page receives.
#pragma once

#include "downloader/download_manager.hpp"
#include "shell/app_handle.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

namespace clw::lib {

// Ordered JSON keeps the keys of records (AppInfo, VideoMetadata) in declaration order.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// The failure of the commands that need yt-dlp when find_binary finds none.
inline constexpr const char* ytdlp_not_found = "yt-dlp executable not found in bin/ or PATH";

// Tool status and inspection (commands_tools.cpp).
CommandResult get_app_info();
CommandResult update_ytdlp();
CommandResult fetch_video_info(const std::string& url);

// Downloads (commands_download.cpp). `app` emits the progress events; `manager` is the state.
asio::awaitable<CommandResult> start_download(shell::AppHandle app, downloader::DownloadManager manager,
                                              std::string url, std::string quality, bool is_audio,
                                              std::string format, std::string output_dir);
asio::awaitable<CommandResult> cancel_download(downloader::DownloadManager manager);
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
