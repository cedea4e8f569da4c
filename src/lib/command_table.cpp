#include "lib/command_table.hpp"

#include <utility>

namespace clw::lib {

namespace {

using Kind = CommandSpec::Kind;
using downloader::DownloadManager;

std::string& text(std::vector<ArgValue>& args, std::size_t i) { return std::get<std::string>(args[i]); }

// The application state `manager`; registered by setup before any command is dispatched.
std::expected<DownloadManager, std::string> manager_state(const shell::AppHandle& app, std::string_view command) {
  if (auto* manager = app.try_state<DownloadManager>()) return *manager;
  return std::unexpected("state not managed for field `manager` on command `" + std::string(command) +
                         "`. You must call `.manage()` before using this command");
}

CommandResult run_get_app_info(std::vector<ArgValue>&) { return get_app_info(); }
CommandResult run_update_ytdlp(std::vector<ArgValue>&) { return update_ytdlp(); }
CommandResult run_fetch_video_info(std::vector<ArgValue>& args) { return fetch_video_info(text(args, 0)); }
CommandResult run_open_file_path(std::vector<ArgValue>& args) { return open_file_path(text(args, 0)); }
CommandResult run_open_folder_path(std::vector<ArgValue>& args) { return open_folder_path(text(args, 0)); }
CommandResult run_locate_file_path(std::vector<ArgValue>& args) { return locate_file_path(text(args, 0)); }
CommandResult run_check_files_exist(std::vector<ArgValue>& args) {
  return check_files_exist(std::get<std::vector<std::string>>(args[0]));
}

asio::awaitable<CommandResult> run_start_download(shell::AppHandle app, std::vector<ArgValue> args) {
  auto manager = manager_state(app, "start_download");
  if (!manager) co_return std::unexpected(manager.error());
  co_return co_await start_download(app, std::move(*manager), std::move(text(args, 0)), std::move(text(args, 1)),
                                    std::get<bool>(args[2]), std::move(text(args, 3)), std::move(text(args, 4)));
}

asio::awaitable<CommandResult> run_cancel_download(shell::AppHandle app, std::vector<ArgValue>) {
  auto manager = manager_state(app, "cancel_download");
  if (!manager) co_return std::unexpected(manager.error());
  co_return co_await cancel_download(std::move(*manager));
}

asio::awaitable<CommandResult> run_pick_download_folder(shell::AppHandle app, std::vector<ArgValue>) {
  co_return co_await pick_download_folder(std::move(app));
}

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = {
      {"get_app_info", Kind::waits_on_tools, {}, run_get_app_info},
      {"update_ytdlp", Kind::waits_on_tools, {}, run_update_ytdlp},
      {"fetch_video_info", Kind::waits_on_tools, {{"url", ArgKind::text}}, run_fetch_video_info},
      {"open_file_path", Kind::synchronous, {{"path", ArgKind::text}}, run_open_file_path},
      {"open_folder_path", Kind::synchronous, {{"path", ArgKind::text}}, run_open_folder_path},
      {"locate_file_path", Kind::waits_on_tools, {{"path", ArgKind::text}}, run_locate_file_path},
      {"check_files_exist", Kind::synchronous, {{"paths", ArgKind::text_list}}, run_check_files_exist},
      {"start_download",
       Kind::asynchronous,
       {{"url", ArgKind::text},
        {"quality", ArgKind::text},
        {"isAudio", ArgKind::boolean},
        {"format", ArgKind::text},
        {"outputDir", ArgKind::text}},
       nullptr,
       run_start_download},
      {"cancel_download", Kind::asynchronous, {}, nullptr, run_cancel_download},
      {"pick_download_folder", Kind::asynchronous, {}, nullptr, run_pick_download_folder},
  };
  return commands;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

}  // namespace clw::lib
