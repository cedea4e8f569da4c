#include <array>
#include <string_view>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>
#include <asio/windows/stream_handle.hpp>

#include "platform/child_process.hpp"
#include "platform/line_assembler.hpp"
#include "platform/process_start_windows.hpp"

namespace clw::platform {

using windows::UniqueHandle;

// Exit code that a terminated child reports.
constexpr UINT terminated_exit_code = 1;

struct PipeLineReader::Impl {
  explicit Impl(asio::windows::stream_handle stream) : pipe(std::move(stream)) {}

  asio::windows::stream_handle pipe;
  // A whole pipe's worth per read: each read is a round trip through the system (under Wine,
  // through its server), and a chatty tool fills the pipe faster than small reads empty it.
  std::array<char, windows::pipe_buffer_size> buffer;
  std::size_t begin = 0;  // unread bytes are buffer[begin, end)
  std::size_t end = 0;
  bool ended = false;
  LineAssembler lines{max_line_bytes};

  // Hands the buffered bytes to the line, up to the end of a line.
  void take_buffered() {
    begin += lines.take(std::string_view(buffer.data() + begin, end - begin));
  }

  // Fills the buffer with the next read. The child closing its end shows as a broken pipe (or an
  // end of file); any other failure is returned.
  asio::awaitable<std::error_code> refill() {
    std::error_code error;
    end = co_await pipe.async_read_some(asio::buffer(buffer),
                                        asio::redirect_error(asio::use_awaitable, error));
    begin = 0;
    if (error == asio::error::broken_pipe || error == asio::error::eof) {
      ended = true;
      error.clear();
    }
    co_return error;
  }
};

PipeLineReader::PipeLineReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeLineReader::PipeLineReader(PipeLineReader&&) noexcept = default;
PipeLineReader& PipeLineReader::operator=(PipeLineReader&&) noexcept = default;
PipeLineReader::~PipeLineReader() = default;

asio::awaitable<PipeLineReader::Result> PipeLineReader::read_line() {
  Impl& self = *impl_;
  for (;;) {
    self.take_buffered();
    if (self.lines.line_ended() || (self.ended && self.begin == self.end)) break;
    if (const std::error_code error = co_await self.refill()) {
      co_return Result{Status::error, {}, false, error};
    }
  }
  // The last line may end without a line feed; then only `end` follows.
  if (!self.lines.has_bytes()) co_return Result{Status::end, {}, false, {}};
  auto line = self.lines.hand_out();
  co_return Result{Status::line, std::move(line.bytes), line.cut, {}};
}

asio::awaitable<void> PipeLineReader::drain() {
  Impl& self = *impl_;
  while (!self.ended && !co_await self.refill()) {
  }
  self.begin = self.end = 0;
}

struct ChildProcess::Impl {
  Impl(asio::windows::object_handle process_handle, UniqueHandle job_handle, DWORD process_id)
      : process(std::move(process_handle)), job(std::move(job_handle)), id(process_id) {}

  asio::windows::object_handle process;  // closing it does not end the child
  UniqueHandle job;                      // everything the child starts; no kill on close
  DWORD id;
  std::optional<PipeLineReader> out;
  std::optional<PipeLineReader> err;
};

namespace {

PipeLineReader make_reader(const asio::any_io_executor& executor, UniqueHandle read_end) {
  return PipeLineReader(std::make_unique<PipeLineReader::Impl>(
      asio::windows::stream_handle(executor, read_end.release())));
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const asio::any_io_executor& executor,
                                                             const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const ChildOptions& options) {
  auto out_pipe = windows::make_overlapped_pipe();
  if (!out_pipe) return std::unexpected(windows::error_text(out_pipe.error()));
  auto err_pipe = windows::make_overlapped_pipe();
  if (!err_pipe) return std::unexpected(windows::error_text(err_pipe.error()));
  const UniqueHandle input = windows::inherit_own_input();

  DWORD flags = CREATE_SUSPENDED;
  if (options.hide_console) flags |= CREATE_NO_WINDOW;
  const windows::StartRequest request{
      .program = program,
      .arguments = windows::ordinary_arguments(args),
      .creation_flags = flags,
      .input = input.get(),
      .output = out_pipe->write_end.get(),
      .error = err_pipe->write_end.get(),
      .working_folder = options.working_folder,
  };
  auto child = windows::start_process(request);
  if (!child) return std::unexpected(windows::error_text(child.error()));
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  // No kill on close: releasing the handle never stops the child.
  auto job = windows::run_in_own_job(*child, /*kill_on_close=*/false);
  if (!job) return std::unexpected(windows::error_text(job.error()));

  auto impl = std::make_unique<Impl>(
      asio::windows::object_handle(executor, child->process.release()), std::move(*job), child->id);
  impl->out = make_reader(executor, std::move(out_pipe->read_end));
  impl->err = make_reader(executor, std::move(err_pipe->read_end));
  return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::optional<PipeLineReader> ChildProcess::take_stdout() {
  return std::exchange(impl_->out, std::nullopt);
}
std::optional<PipeLineReader> ChildProcess::take_stderr() {
  return std::exchange(impl_->err, std::nullopt);
}

std::error_code ChildProcess::terminate() {
  const bool ended = impl_->job.valid()
                         ? TerminateJobObject(impl_->job.get(), terminated_exit_code)
                         : TerminateProcess(impl_->process.native_handle(), terminated_exit_code);
  if (ended) return {};
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

asio::awaitable<std::expected<int, std::error_code>> ChildProcess::wait() {
  std::error_code error;
  co_await impl_->process.async_wait(asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::unexpected(error);
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.native_handle(), &code)) {
    co_return std::unexpected(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
  co_return static_cast<int>(code);
}

int ChildProcess::pid() const { return static_cast<int>(impl_->id); }

// Windows ends processes without signals.
std::optional<std::string> ChildProcess::end_signal() const { return std::nullopt; }

}  // namespace clw::platform
