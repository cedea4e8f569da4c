#include <array>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>
#include <asio/windows/stream_handle.hpp>

#include "platform/child_process.hpp"
#include "platform/process_start_windows.hpp"

namespace clw::platform {

using windows::UniqueHandle;

// Exit code that a terminated child reports.
constexpr UINT terminated_exit_code = 1;

struct PipeLineReader::Impl {
  explicit Impl(asio::windows::stream_handle stream) : pipe(std::move(stream)) {}

  asio::windows::stream_handle pipe;
  std::array<char, 8192> buffer;
  std::string pending;      // bytes read but not yet handed out
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  bool ended = false;

  // Takes the first complete line out of `pending`, if there is one.
  std::optional<std::string> take_line() {
    const std::size_t feed = pending.find('\n', scanned);
    if (feed == std::string::npos) {
      scanned = pending.size();
      return std::nullopt;
    }
    std::size_t length = feed;
    if (length > 0 && pending[length - 1] == '\r') --length;
    std::string line = pending.substr(0, length);
    pending.erase(0, feed + 1);
    scanned = 0;
    return line;
  }
};

PipeLineReader::PipeLineReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeLineReader::PipeLineReader(PipeLineReader&&) noexcept = default;
PipeLineReader& PipeLineReader::operator=(PipeLineReader&&) noexcept = default;
PipeLineReader::~PipeLineReader() = default;

asio::awaitable<PipeLineReader::Result> PipeLineReader::read_line() {
  Impl& self = *impl_;
  for (;;) {
    if (auto line = self.take_line()) co_return Result{Status::line, std::move(*line), {}};
    if (self.ended) {
      if (self.pending.empty()) co_return Result{Status::end, {}, {}};
      std::string last = std::exchange(self.pending, {});
      self.scanned = 0;
      co_return Result{Status::line, std::move(last), {}};
    }
    std::error_code error;
    const std::size_t count = co_await self.pipe.async_read_some(
        asio::buffer(self.buffer), asio::redirect_error(asio::use_awaitable, error));
    self.pending.append(self.buffer.data(), count);
    // The child closing its end shows as a broken pipe (or an end of file).
    if (error == asio::error::broken_pipe || error == asio::error::eof) {
      self.ended = true;
    } else if (error) {
      co_return Result{Status::error, {}, error};
    }
  }
}

asio::awaitable<void> PipeLineReader::drain() {
  Impl& self = *impl_;
  self.pending.clear();
  self.scanned = 0;
  while (!self.ended) {
    std::error_code error;
    co_await self.pipe.async_read_some(asio::buffer(self.buffer),
                                       asio::redirect_error(asio::use_awaitable, error));
    if (error) self.ended = true;
  }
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

// Puts a suspended child into a job of its own, so that termination also reaches the
// processes it starts. None when that fails (a job we run in may forbid it): the child then
// runs without one and termination reaches the child alone.
UniqueHandle place_in_job(HANDLE process) {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid() && AssignProcessToJobObject(job.get(), process)) return job;
  return {};
}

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
  };
  auto child = windows::start_process(request);
  if (!child) return std::unexpected(windows::error_text(child.error()));
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  UniqueHandle job = place_in_job(child->process.get());
  if (ResumeThread(child->thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateProcess(child->process.get(), terminated_exit_code);
    return std::unexpected(windows::error_text(error));
  }
  child->thread.reset();

  auto impl = std::make_unique<Impl>(
      asio::windows::object_handle(executor, child->process.release()), std::move(job), child->id);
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

}  // namespace clw::platform
