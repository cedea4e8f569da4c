#include "downloader/download_run.hpp"

#include "downloader/download_line_rules.hpp"
#include "downloader/error_output.hpp"
#include "downloader/final_file.hpp"
#include "downloader/list_links.hpp"
#include "downloader/progress_payload.hpp"
#include "downloader/whole_file.hpp"
#include "downloader/working_folder.hpp"
#include "platform/file_names.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"

#include <filesystem>
#include <system_error>

namespace clw::downloader {
namespace {

namespace fs = std::filesystem;

void send(const EmitFn& emit, const DownloadProgressPayload& payload) {
  if (!emit) return;
  try {
    emit(kDownloadProgressEvent, to_json(payload));
  } catch (const std::exception&) {
    // Emitting is fire-and-forget: a failed event does not stop the download.
  }
}

// U+FFFD, what stands in a name for bytes that could not be read as text.
constexpr std::string_view unreadable_mark = "\xEF\xBF\xBD";

// A missing folder is created; when that fails, making the working folder in it reports why.
// The folder is page text (UTF-8): the platform turns it into a path (on Windows, UTF-16). A
// missing folder whose name holds U+FFFD is not made: it stands for a folder whose name was not
// text (not UTF-8), and making its look-alike would put the download somewhere else. The failure
// text then, else nothing.
std::optional<std::string> prepare_output_folder(const std::string& output_dir) {
  const fs::path folder = platform::path_from_text(output_dir);
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (!ec) return std::nullopt;
  if (output_dir.find(unreadable_mark) != std::string::npos) {
    return "The vault folder " + output_dir +
           " does not exist: its name holds a character that could not be read, so it is not the folder "
           "that was chosen. Pick the vault folder again, or one whose name is plain text";
  }
  fs::create_directories(folder, ec);
  return std::nullopt;
}

// Reads standard output to its end, one line at a time, sending each line's event before the
// next line is read. An undecodable line ends the interpretation; the rest is only drained.
// A line the reader had to cut is no line yt-dlp writes in a download, and its start alone could
// name a file it never announced: it is skipped. `list_refused` is set when yt-dlp said that it
// stopped at a list.
asio::awaitable<void> interpret_output(platform::PipeLineReader& reader, DownloadLineInterpreter& interpreter,
                                       const EmitFn& emit, bool& list_refused) {
  using Status = platform::PipeLineReader::Status;
  for (;;) {
    auto result = co_await reader.read_line();
    if (result.status != Status::line) co_return;
    if (!utf8::is_valid(result.line)) break;
    if (result.cut) continue;
    if (is_list_refused_line(utf8::trim(result.line))) list_refused = true;
    if (auto event = interpreter.interpret(result.line)) send(emit, *event);
  }
  co_await reader.drain();
}

// A path as it is from the program's working folder, wherever it is used.
std::filesystem::path from_here(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

// Everything the end of a download needs from its run.
struct FinishedOutput {
  DownloadId id;
  const DownloadRequest& request;
  WorkingFolder& working_folder;
  DownloadLineInterpreter& interpreter;
  ErrorOutput& error_output;
  bool list_refused;  // yt-dlp stopped at a list, before fetching any of its videos
  const std::optional<std::filesystem::path>& ffmpeg;
};

// The produced file, and what is wrong with it; no fault when it is whole.
struct Produced {
  std::optional<std::filesystem::path> file;
  std::optional<std::string> fault;
};

// Runs ffprobe over the whole file in yt-dlp's place in the slot, so that a cancel stops it as it
// would have stopped yt-dlp. Its report names what is wrong, if anything.
asio::awaitable<std::optional<std::string>> probe_fault(ActiveChild& active_child, const FinishedOutput& run,
                                                        const std::filesystem::path& ffprobe,
                                                        const std::filesystem::path& file) {
  const auto executor = co_await asio::this_coro::executor;
  auto spawned = platform::ChildProcess::spawn(executor, ffprobe, probe_arguments(file));
  if (!spawned) co_return "ffprobe could not be started to check it: " + spawned.error();
  auto probe = std::make_shared<platform::ChildProcess>(std::move(*spawned));
  auto out = probe->take_stdout();
  auto err = probe->take_stderr();
  active_child.store(run.id, probe);
  if (!out || !err) {
    (void)probe->terminate();
    (void)co_await probe->wait();
    co_return "ffprobe's output could not be read";
  }
  const auto errors = ErrorOutput::collect(executor, std::move(*err));
  std::string report;
  for (;;) {
    auto line = co_await out->read_line();
    if (line.status != platform::PipeLineReader::Status::line) break;
    report += line.line;
    report += '\n';
  }
  const auto exit = co_await probe->wait();
  const std::string error_text = co_await errors->joined_when_ended();
  if (!exit || *exit != 0) {
    const std::string_view said = utf8::trim(error_text);
    co_return "ffprobe cannot read it" + (said.empty() ? std::string() : ": " + std::string(said));
  }
  co_return fault_in_probe(report, error_text, promise_of(run.request.is_audio, run.interpreter.merged()));
}

// After yt-dlp reported success: the file it made, checked whole once (when ffprobe is there to
// read it; without it the file is taken as yt-dlp left it).
asio::awaitable<Produced> produced_and_checked(ActiveChild& active_child, const FinishedOutput& run) {
  Produced produced{produced_file(run.interpreter.tracked_file_path(), run.working_folder.path(),
                                  produced_extension(run.request)),
                    std::nullopt};
  if (!produced.file || !run.ffmpeg) co_return produced;
  if (const auto ffprobe = ffprobe_beside(*run.ffmpeg)) {
    produced.fault = co_await probe_fault(active_child, run, *ffprobe, *produced.file);
  }
  co_return produced;
}

// A failure, said as the user can act on it: a full disk is named as such. The room is measured
// while the download's working files still take theirs.
DownloadProgressPayload failure_event(const FinishedOutput& run, std::string text, bool may_be_disk) {
  return DownloadProgressPayload::error(
      failure_text(std::move(text), may_be_disk, run.request.output_dir, room_left(run.working_folder.path())));
}

// The final event of a download whose yt-dlp ended: its failure, or its file moved into the vault.
// A yt-dlp ended by a signal (the system out of memory, a task manager) says nothing of that itself.
asio::awaitable<DownloadProgressPayload> outcome(const std::expected<int, std::error_code>& exit,
                                                 const std::optional<std::string>& end_signal,
                                                 const Produced& produced, const FinishedOutput& run) {
  if (!exit) co_return DownloadProgressPayload::error("Error waiting on child process: " + exit.error().message());
  // yt-dlp's own failure would name the hidden working folder, which the user never sees.
  if (!run.working_folder.in_place()) co_return DownloadProgressPayload::error(vault_gone_text(run.request.output_dir));
  if (run.list_refused) co_return DownloadProgressPayload::error(std::string(list_link_refusal));
  if (end_signal) co_return DownloadProgressPayload::error("yt-dlp was ended by the signal " + *end_signal);
  if (*exit != 0) {
    std::string errors = co_await run.error_output.joined_when_ended();
    const bool may_be_disk = may_be_disk_in(errors);
    if (utf8::trim(errors).empty()) errors = "Download process failed";
    co_return failure_event(run, std::move(errors), may_be_disk);
  }
  if (!produced.file) co_return DownloadProgressPayload::error(std::string(no_file_left));
  if (produced.fault) co_return failure_event(run, not_whole_text(*produced.fault), /*may_be_disk=*/true);
  const Delivery delivery =
      deliver_final_file(*produced.file, run.request.output_dir, platform::longest_file_name(run.working_folder.path()));
  if (!delivery.file) co_return failure_event(run, delivery.failure, /*may_be_disk=*/false);
  co_return DownloadProgressPayload::complete(delivery.file->name, delivery.file->path);
}

// Waits for the process to exit (without holding the slot's lock, so that a cancel always gets
// through), checks the file it made, learns whether the download was stopped meanwhile, and
// sends the one final event. A stopped download reports nothing; what it wrote goes with its
// working folder.
asio::awaitable<void> finish(const EmitFn& emit, ActiveChild& active_child,
                             platform::ChildProcess& child, FinishedOutput run) {
  const auto exit = co_await child.wait();
  Produced produced;
  if (exit && *exit == 0) produced = co_await produced_and_checked(active_child, run);
  if (active_child.take_back(run.id) == DownloadEnd::cancelled) co_return;
  const DownloadProgressPayload final_event = co_await outcome(exit, child.end_signal(), produced, run);
  run.working_folder.remove();
  send(emit, final_event);
}

// The download leaves the slot however it ends, even by an exception, and only once it has
// finished with its process and its files: a cancel waits for exactly that.
class SlotLeaver {
 public:
  SlotLeaver(ActiveChild& active_child, DownloadId id) : active_child_(active_child), id_(id) {}
  SlotLeaver(const SlotLeaver&) = delete;
  SlotLeaver& operator=(const SlotLeaver&) = delete;
  ~SlotLeaver() { active_child_.leave(id_); }

 private:
  ActiveChild& active_child_;
  DownloadId id_;
};

// What a started download writes to, and with what.
struct RunPlace {
  const DownloadRequest& request;
  WorkingFolder& working_folder;
  const std::optional<std::filesystem::path>& ffmpeg;
};

// Reads yt-dlp's output to its end and sends the download's final event.
asio::awaitable<void> follow_output(const EmitFn& emit, ActiveChild& active_child, DownloadId id,
                                    platform::ChildProcess& child, platform::PipeLineReader& stdout_reader,
                                    platform::PipeLineReader stderr_reader, RunPlace place) {
  DownloadLineInterpreter interpreter;
  const auto error_output = ErrorOutput::collect(co_await asio::this_coro::executor, std::move(stderr_reader));
  // Once stopped, its last lines are no news: the page has moved on, perhaps to another download.
  const EmitFn progress = [&emit, &active_child, id](const std::string& event, const nlohmann::ordered_json& payload) {
    if (emit && !active_child.cancelled(id)) emit(event, payload);
  };
  bool list_refused = false;
  co_await interpret_output(stdout_reader, interpreter, progress, list_refused);
  co_await finish(emit, active_child, child,
                  {id, place.request, place.working_folder, interpreter, *error_output, list_refused, place.ffmpeg});
}

}  // namespace


asio::awaitable<std::optional<std::string>> run_download(EmitFn emit,
                                                         std::shared_ptr<ActiveChild> active_child,
                                                         DownloadId id,
                                                         std::filesystem::path ytdlp_path,
                                                         std::optional<std::filesystem::path> ffmpeg_path,
                                                         DownloadRequest request) {
  const SlotLeaver leaver(*active_child, id);
  const auto unusable_vault = prepare_output_folder(request.output_dir);
  // Aborted before it began: nothing is started, nothing is reported.
  if (active_child->cancelled(id)) co_return std::nullopt;
  // A failure after the user aborted is no news to them.
  const auto failure = [&](std::string text) {
    return active_child->cancelled(id) ? std::nullopt : std::optional<std::string>(std::move(text));
  };
  if (unusable_vault) co_return failure(*unusable_vault);
  // Made after the slot's guard, so that it is gone (with all yt-dlp wrote) before a cancel hears
  // that this download has ended. What killed runs left in this vault goes first.
  const fs::path vault = platform::path_from_text(request.output_dir);
  remove_abandoned_working_folders(vault);
  std::error_code folder_error;
  auto working_folder = WorkingFolder::create(vault, folder_error);
  if (!working_folder) {
    co_return failure(failure_text("Cannot write into the vault folder " + request.output_dir + ": " + folder_error.message(),
                                   /*may_be_disk=*/false, request.output_dir, std::nullopt));
  }

  const auto executor = co_await asio::this_coro::executor;
  // As text without a failure: a Windows name that is not valid UTF-16 gets U+FFFD in its place.
  if (ffmpeg_path) ffmpeg_path = from_here(*ffmpeg_path);
  const auto ffmpeg = ffmpeg_path ? std::optional<std::string>(platform::path_to_text(*ffmpeg_path)) : std::nullopt;
  // yt-dlp runs in the working folder and writes there by relative names; the tools it is told of
  // must be found from there.
  platform::ChildOptions in_working_folder;
  in_working_folder.working_folder = working_folder->path();
  auto spawned = platform::ChildProcess::spawn(
      executor, ytdlp_path,
      download_arguments(ffmpeg, request, platform::longest_file_name(working_folder->path())), in_working_folder);
  if (!spawned) co_return failure("Failed to spawn yt-dlp: " + spawned.error());
  auto child = std::make_shared<platform::ChildProcess>(std::move(*spawned));
  auto stdout_reader = child->take_stdout();
  auto stderr_reader = child->take_stderr();
  // The slot gets the child even when a pipe is missing, so that it is stopped and reaped.
  active_child->store(id, child);
  if (!stdout_reader || !stderr_reader) {
    (void)child->terminate();
    (void)co_await child->wait();
    co_return failure(stdout_reader ? "Failed to capture stderr" : "Failed to capture stdout");
  }

  co_await follow_output(emit, *active_child, id, *child, *stdout_reader, std::move(*stderr_reader),
                         {request, *working_folder, ffmpeg_path});
  co_return std::nullopt;
}

}  // namespace clw::downloader
