/*
 * Binds each command name to a body the dispatcher can call through one of two function-pointer
 * types. Small adapters unpack the argument vector by position and pass on the ticket that the
 * row's arrival step returned. The order of args in a row and the indexes in its adapter must
 * therefore change together. Download commands also fetch the shared DownloadManager from the
 * application state, and their tickets are ids from its slot.
 */
#include "lib/command_table.hpp"

#include <utility>

namespace clw::lib {

namespace {

using Kind = CommandSpec::Kind;
using Lane = shell::ToolLane;
using downloader::DownloadManager;

// Returns a reference into args, so a caller can move the string out. The index is not checked,
// and std::get throws if the row declares another kind for that position.
std::string& text(std::vector<ArgValue>& args, std::size_t i) { return std::get<std::string>(args[i]); }

// The application state `manager`; registered by setup before any command is dispatched.
std::expected<DownloadManager, std::string> manager_state(const shell::AppHandle& app, std::string_view command) {
  // Hands out a copy of the manager, which the coroutine can keep across suspensions. The copy
  // must refer to the same active_child, or the ids marked on arrival would mean nothing to it.
  if (auto* manager = app.try_state<DownloadManager>()) return *manager;
  return std::unexpected("state not managed for field `manager` on command `" + std::string(command) +
                         "`. You must call `.manage()` before using this command");
}

// Arrival steps: a start takes its place in the slot and a cancel stops the slot's download the
// moment each call arrives, so that a cancel reaches every start sent before it.
ArrivalTicket enter_download_slot(const shell::AppHandle& app) {
  auto* manager = app.try_state<DownloadManager>();
  // Without a manager the ticket is 0, and run_start_download fails in manager_state before it
  // uses the ticket.
  return manager ? manager->active_child->enter() : 0;
}
ArrivalTicket stop_slot_download(const shell::AppHandle& app) {
  auto* manager = app.try_state<DownloadManager>();
  // 0 stands for "nothing was stopped". run_cancel_download turns it back into an empty optional,
  // and cancel_download then answers without waiting.
  return manager ? manager->active_child->stop_current().value_or(0) : 0;
}
ArrivalTicket line_up(const shell::AppHandle&) { return line_up_inspection(); }

CommandResult run_get_app_info(std::vector<ArgValue>&, ArrivalTicket) { return get_app_info(); }
CommandResult run_update_ytdlp(std::vector<ArgValue>&, ArrivalTicket) { return update_ytdlp(); }
// The place must come from line_up. If two inspections arrive as 1 and 2 before the first begins,
// the body holding 1 finds that 2 is newest and answers that it was replaced.
CommandResult run_fetch_video_info(std::vector<ArgValue>& args, ArrivalTicket place) {
  return fetch_video_info(text(args, 0), place);
}
CommandResult run_open_file_path(std::vector<ArgValue>& args, ArrivalTicket) { return open_file_path(text(args, 0)); }
CommandResult run_open_folder_path(std::vector<ArgValue>& args, ArrivalTicket) {
  return open_folder_path(text(args, 0));
}
CommandResult run_locate_file_path(std::vector<ArgValue>& args, ArrivalTicket) {
  return locate_file_path(text(args, 0));
}
CommandResult run_check_files_exist(std::vector<ArgValue>& args, ArrivalTicket) {
  return check_files_exist(std::get<std::vector<std::string>>(args[0]));
}

// The arguments are taken by value so that they live in the coroutine's frame while it is
// suspended.
asio::awaitable<CommandResult> run_start_download(shell::AppHandle app, std::vector<ArgValue> args,
                                                  ArrivalTicket entered) {
  auto manager = manager_state(app, "start_download");
  if (!manager) co_return std::unexpected(manager.error());
  // Indexes 0 to 4 are url, quality, isAudio, format and outputDir, as in the table row. Four of
  // them are text, so swapping two would still compile and run with the wrong values.
  co_return co_await start_download(app, std::move(*manager), entered, std::move(text(args, 0)),
                                    std::move(text(args, 1)), std::get<bool>(args[2]), std::move(text(args, 3)),
                                    std::move(text(args, 4)));
}

asio::awaitable<CommandResult> run_cancel_download(shell::AppHandle app, std::vector<ArgValue>,
                                                   ArrivalTicket stopped) {
  auto manager = manager_state(app, "cancel_download");
  if (!manager) co_return std::unexpected(manager.error());
  co_return co_await cancel_download(std::move(*manager),
                                     stopped ? std::optional<downloader::DownloadId>(stopped) : std::nullopt);
}

asio::awaitable<CommandResult> run_pick_download_folder(shell::AppHandle app, std::vector<ArgValue>, ArrivalTicket) {
  co_return co_await pick_download_folder(std::move(app));
}

const std::vector<CommandSpec>& table() {
  // The dispatcher picks the body by kind without a null check: synchronous and waits_on_tools
  // rows need sync_body, asynchronous rows need async_body. Rows without field names follow the
  // member order of CommandSpec, which is why pick_download_folder spells out empty args and a
  // null sync_body to reach async_body. A waits_on_tools row that names no lane would run on the
  // status lane.
  static const std::vector<CommandSpec> commands = {
      {.name = "get_app_info", .kind = Kind::waits_on_tools, .sync_body = run_get_app_info, .lane = Lane::status},
      {.name = "update_ytdlp", .kind = Kind::waits_on_tools, .sync_body = run_update_ytdlp, .lane = Lane::update},
      {.name = "fetch_video_info",
       .kind = Kind::waits_on_tools,
       .args = {{"url", ArgKind::text}},
       .sync_body = run_fetch_video_info,
       .lane = Lane::inspection,
       .on_arrival = line_up},
      {"open_file_path", Kind::synchronous, {{"path", ArgKind::text}}, run_open_file_path},
      {"open_folder_path", Kind::synchronous, {{"path", ArgKind::text}}, run_open_folder_path},
      {.name = "locate_file_path",
       .kind = Kind::waits_on_tools,
       .args = {{"path", ArgKind::text}},
       .sync_body = run_locate_file_path,
       .lane = Lane::files},
      {"check_files_exist", Kind::synchronous, {{"paths", ArgKind::text_list}}, run_check_files_exist},
      {.name = "start_download",
       .kind = Kind::asynchronous,
       .args = {{"url", ArgKind::text},
                {"quality", ArgKind::text},
                {"isAudio", ArgKind::boolean},
                {"format", ArgKind::text},
                {"outputDir", ArgKind::text}},
       .async_body = run_start_download,
       .on_arrival = enter_download_slot},
      {.name = "cancel_download", .kind = Kind::asynchronous, .async_body = run_cancel_download,
       .on_arrival = stop_slot_download},
      {"pick_download_folder", Kind::asynchronous, {}, nullptr, run_pick_download_folder},
  };
  return commands;
}

}  // namespace

// The span owns nothing; it stays valid because it views a function-local static that is built on
// the first call and not changed afterwards.
std::span<const CommandSpec> command_table() { return table(); }

}  // namespace clw::lib
