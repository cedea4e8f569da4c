#include "downloader/download_run.hpp"

#include "downloader/download_line_rules.hpp"
#include "downloader/error_output.hpp"
#include "downloader/final_file.hpp"
#include "downloader/progress_payload.hpp"
#include "platform/path_text.hpp"
#include "platform/utf8.hpp"

#include <chrono>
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

// A missing folder is created; when that fails, yt-dlp reports the failure in its own words.
// The folder is page text (UTF-8): the platform turns it into a path (on Windows, UTF-16).
void prepare_output_folder(const std::string& output_dir) {
  const fs::path folder = platform::path_from_text(output_dir);
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) fs::create_directories(folder, ec);
}

// Reads standard output to its end, one line at a time, sending each line's event before the
// next line is read. An undecodable line ends the interpretation; the rest is only drained.
asio::awaitable<void> interpret_output(platform::PipeLineReader& reader,
                                       DownloadLineInterpreter& interpreter, const EmitFn& emit) {
  using Status = platform::PipeLineReader::Status;
  for (;;) {
    auto result = co_await reader.read_line();
    if (result.status != Status::line) co_return;
    if (!utf8::is_valid(result.line)) break;
    if (auto event = interpreter.interpret(result.line)) send(emit, *event);
  }
  co_await reader.drain();
}

// Everything the end of a download needs from its run.
struct FinishedOutput {
  std::chrono::system_clock::time_point start_time;
  DownloadId id;
  const std::string& output_dir;
  DownloadLineInterpreter& interpreter;
  ErrorOutput& error_output;
};

// Takes the process back (or finds the download cancelled or replaced), waits for its exit and
// sends the one final event.
asio::awaitable<void> finish(const EmitFn& emit, ActiveChild& active_child, FinishedOutput run) {
  const auto taken = co_await active_child.take_back(run.id);
  if (!taken.taken) co_return;  // cancelled, or another download's entry is in the slot
  if (!taken.exit) {
    send(emit, DownloadProgressPayload::error("Error waiting on child process: " +
                                              taken.exit.error().message()));
    co_return;
  }
  if (*taken.exit != 0) {
    std::string errors = co_await run.error_output.joined_when_ended();
    if (utf8::trim(errors).empty()) errors = "Download process failed";
    send(emit, DownloadProgressPayload::error(std::move(errors)));
    co_return;
  }
  const FinalFile final_file =
      settle_final_file(run.interpreter.tracked_file_path(), run.output_dir, run.start_time);
  if (final_file.name) run.interpreter.set_tracked_filename(*final_file.name);
  send(emit, DownloadProgressPayload::complete(run.interpreter.tracked_filename(), final_file.path));
}

}  // namespace

asio::awaitable<std::optional<std::string>> run_download(EmitFn emit,
                                                         std::shared_ptr<ActiveChild> active_child,
                                                         std::filesystem::path ytdlp_path,
                                                         std::optional<std::filesystem::path> ffmpeg_path,
                                                         DownloadRequest request) {
  const auto start_time = std::chrono::system_clock::now();
  prepare_output_folder(request.output_dir);

  const auto executor = co_await asio::this_coro::executor;
  // As text without a failure: a Windows name that is not valid UTF-16 gets U+FFFD in its place.
  const auto ffmpeg = ffmpeg_path ? std::optional<std::string>(platform::path_to_text(*ffmpeg_path)) : std::nullopt;
  auto child = platform::ChildProcess::spawn(executor, ytdlp_path, download_arguments(ffmpeg, request));
  if (!child) co_return "Failed to spawn yt-dlp: " + child.error();
  auto stdout_reader = child->take_stdout();
  if (!stdout_reader) co_return "Failed to capture stdout";
  auto stderr_reader = child->take_stderr();
  if (!stderr_reader) co_return "Failed to capture stderr";

  const DownloadId id = next_download_id();
  co_await active_child->store(std::move(*child), id);

  DownloadLineInterpreter interpreter;
  const auto error_output = ErrorOutput::collect(executor, std::move(*stderr_reader));
  co_await interpret_output(*stdout_reader, interpreter, emit);
  co_await finish(emit, *active_child,
                  {start_time, id, request.output_dir, interpreter, *error_output});
  co_return std::nullopt;
}

}  // namespace clw::downloader
