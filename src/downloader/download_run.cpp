#include "downloader/download_run.hpp"

#include "downloader/download_line_rules.hpp"
#include "downloader/error_output.hpp"
#include "downloader/final_file.hpp"
#include "downloader/progress_payload.hpp"
#include "downloader/working_folder.hpp"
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

// A missing folder is created; when that fails, making the working folder in it reports why.
// The folder is page text (UTF-8): the platform turns it into a path (on Windows, UTF-16).
void prepare_output_folder(const std::string& output_dir) {
  const fs::path folder = platform::path_from_text(output_dir);
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) fs::create_directories(folder, ec);
}

// Reads standard output to its end, one line at a time, sending each line's event before the
// next line is read. An undecodable line ends the interpretation; the rest is only drained.
// A line the reader had to cut is no line yt-dlp writes in a download, and its start alone could
// name a file it never announced: it is skipped.
asio::awaitable<void> interpret_output(platform::PipeLineReader& reader,
                                       DownloadLineInterpreter& interpreter, const EmitFn& emit) {
  using Status = platform::PipeLineReader::Status;
  for (;;) {
    auto result = co_await reader.read_line();
    if (result.status != Status::line) co_return;
    if (!utf8::is_valid(result.line)) break;
    if (result.cut) continue;
    if (auto event = interpreter.interpret(result.line)) send(emit, *event);
  }
  co_await reader.drain();
}

// Everything the end of a download needs from its run.
struct FinishedOutput {
  DownloadId id;
  const DownloadRequest& request;
  WorkingFolder& working_folder;
  DownloadLineInterpreter& interpreter;
  ErrorOutput& error_output;
};

// The final event of a download whose yt-dlp ended: its failure, or its file moved into the vault.
asio::awaitable<DownloadProgressPayload> outcome(const std::expected<int, std::error_code>& exit,
                                                 const FinishedOutput& run) {
  if (!exit) co_return DownloadProgressPayload::error("Error waiting on child process: " + exit.error().message());
  // yt-dlp's own failure would name the hidden working folder, which the user never sees.
  if (!run.working_folder.in_place()) co_return DownloadProgressPayload::error(vault_gone_text(run.request.output_dir));
  if (*exit != 0) {
    std::string errors = co_await run.error_output.joined_when_ended();
    if (utf8::trim(errors).empty()) errors = "Download process failed";
    co_return DownloadProgressPayload::error(std::move(errors));
  }
  const Delivery delivery = deliver_final_file(run.interpreter.tracked_file_path(), run.working_folder.path(),
                                               run.request.output_dir, produced_extension(run.request));
  if (!delivery.file) co_return DownloadProgressPayload::error(delivery.failure);
  co_return DownloadProgressPayload::complete(delivery.file->name, delivery.file->path);
}

// Waits for the process to exit (without holding the slot's lock, so that a cancel always gets
// through), learns whether the download was cancelled or replaced meanwhile, and sends the one
// final event. A cancelled download reports nothing; what it wrote goes with its working folder.
// A replaced one reports nothing either, but a file it finished still reaches the vault.
asio::awaitable<void> finish(const EmitFn& emit, ActiveChild& active_child,
                             platform::ChildProcess& child, FinishedOutput run) {
  const auto exit = co_await child.wait();
  const DownloadEnd end = active_child.take_back(run.id);
  if (end == DownloadEnd::cancelled) co_return;
  if (end == DownloadEnd::replaced && !(exit && *exit == 0)) co_return;
  const DownloadProgressPayload final_event = co_await outcome(exit, run);
  run.working_folder.remove();
  if (end == DownloadEnd::own) send(emit, final_event);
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

}  // namespace

asio::awaitable<std::optional<std::string>> run_download(EmitFn emit,
                                                         std::shared_ptr<ActiveChild> active_child,
                                                         DownloadId id,
                                                         std::filesystem::path ytdlp_path,
                                                         std::optional<std::filesystem::path> ffmpeg_path,
                                                         DownloadRequest request) {
  const SlotLeaver leaver(*active_child, id);
  prepare_output_folder(request.output_dir);
  // Aborted before it began: nothing is started, nothing is reported.
  if (active_child->cancelled(id)) co_return std::nullopt;
  // A failure after the user aborted is no news to them.
  const auto failure = [&](std::string text) {
    return active_child->cancelled(id) ? std::nullopt : std::optional<std::string>(std::move(text));
  };
  // Made after the slot's guard, so that it is gone (with all yt-dlp wrote) before a cancel hears
  // that this download has ended. What killed runs left in this vault goes first.
  const fs::path vault = platform::path_from_text(request.output_dir);
  remove_abandoned_working_folders(vault);
  std::error_code folder_error;
  auto working_folder = WorkingFolder::create(vault, folder_error);
  if (!working_folder) {
    co_return failure("Cannot write into the vault folder " + request.output_dir + ": " + folder_error.message());
  }

  const auto executor = co_await asio::this_coro::executor;
  // As text without a failure: a Windows name that is not valid UTF-16 gets U+FFFD in its place.
  const auto ffmpeg = ffmpeg_path ? std::optional<std::string>(platform::path_to_text(*ffmpeg_path)) : std::nullopt;
  auto spawned = platform::ChildProcess::spawn(
      executor, ytdlp_path, download_arguments(ffmpeg, request, platform::path_to_text(working_folder->path())));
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

  DownloadLineInterpreter interpreter;
  const auto error_output = ErrorOutput::collect(executor, std::move(*stderr_reader));
  co_await interpret_output(*stdout_reader, interpreter, emit);
  co_await finish(emit, *active_child, *child, {id, request, *working_folder, interpreter, *error_output});
  co_return std::nullopt;
}

}  // namespace clw::downloader
