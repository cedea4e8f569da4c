#include "platform/child_process.hpp"
#include "platform/line_assembler.hpp"
#include "platform/posix_spawn_support.hpp"
#include "platform/tool_guard_posix.hpp"

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace clw::platform {
namespace {

using asio::posix::stream_descriptor;
using posix::ToolGuard;
using posix::UniqueFd;

constexpr std::size_t line_buffer_size = 8192;

// How long the end of a child waits for the rest of its process group to be gone.
constexpr std::chrono::seconds group_end_bound{2};

// Called through syscall(): glibc 2.36's own wrappers are declared without C linkage for C++.
int pidfd_open(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_kill(int pidfd) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
}

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Collects the child's wait status once its pidfd has said it ended. WNOHANG so that a wake-up
// without a status to collect never blocks the thread; the caller then waits again.
std::optional<std::expected<int, std::error_code>> try_reap(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return std::unexpected(last_error());
  if (result == 0) return std::nullopt;
  return status;
}

// "SIGKILL (Killed)"; the number where the system has no name for it.
std::string signal_description(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  const std::string name = abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
  const char* description = ::strsignal(signal);
  return description ? name + " (" + description + ")" : name;
}

// Waits without blocking a thread until the process behind `pidfd` ends, then reaps it.
asio::awaitable<std::expected<int, std::error_code>> wait_and_reap(stream_descriptor& pidfd,
                                                                   pid_t pid) {
  while (true) {
    std::error_code error;
    co_await pidfd.async_wait(stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(error);
    if (auto reaped = try_reap(pid)) {
      if (!*reaped) co_return std::unexpected(reaped->error());
      co_return posix::exit_code_of(**reaped);
    }
  }
}

// True when a process of the group `group` still runs. Zombies do not count: a member whose
// parent died is the adoptive parent's to reap, and some never are (a container's first
// process may not reap at all), yet a zombie writes nothing.
bool group_has_live_member(pid_t group) {
  if (::kill(-group, 0) != 0) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool live = false;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) continue;
    stat[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything, so read after its last ')'.
    const char* after_name = std::strrchr(stat, ')');
    char state = 0;
    int parent = 0, process_group = 0;
    if (after_name && std::sscanf(after_name + 1, " %c %d %d", &state, &parent, &process_group) == 3 &&
        process_group == group && state != 'Z' && state != 'X') {
      live = true;
      break;
    }
  }
  ::closedir(proc);
  return live;
}

// Waits, for a bounded time, until no process of the group `group` runs any more.
asio::awaitable<void> wait_for_group_end(pid_t group) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + group_end_bound;
  while (group_has_live_member(group) && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Reaps a child whose handle was released, whenever it ends, so that it leaves no zombie; its
// guard keeps watching until then, and goes with what is left of the group.
asio::awaitable<void> reap_in_background(stream_descriptor pidfd, pid_t pid, std::optional<ToolGuard> guard) {
  co_await wait_and_reap(pidfd, pid);
  guard.reset();
}

std::expected<UniqueFd, int> open_pidfd(pid_t pid) {
  const int fd = pidfd_open(pid);
  if (fd < 0) return std::unexpected(errno);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return UniqueFd(fd);
}

void set_non_blocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Hands an owned descriptor to the runtime; it stays ours (and is closed) when that fails.
stream_descriptor adopt(const asio::any_io_executor& executor, UniqueFd& fd) {
  stream_descriptor descriptor(executor);
  descriptor.assign(fd.get());
  fd.release();
  return descriptor;
}

std::string exception_text() {
  try {
    throw;
  } catch (const std::system_error& error) {
    return error.code().message();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// A child that could not be given a handle could be neither waited for nor cancelled; end it
// now rather than leak it.
void kill_and_reap(pid_t pid, const ToolGuard& guard) {
  guard.end_group();
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// ---- PipeLineReader ----

struct PipeLineReader::Impl {
  explicit Impl(stream_descriptor pipe) : pipe(std::move(pipe)) {}

  stream_descriptor pipe;
  std::array<char, line_buffer_size> buffer;
  std::size_t begin = 0;  // unread bytes are buffer[begin, end)
  std::size_t end = 0;
  bool at_end = false;
  LineAssembler lines{max_line_bytes};

  // Hands the buffered bytes to the line, up to the end of a line.
  void take_buffered() {
    begin += lines.take(std::string_view(buffer.data() + begin, end - begin));
  }

  // Fills the buffer with the next read; false at the end of the pipe or on an error.
  asio::awaitable<bool> refill(std::error_code& error) {
    const std::size_t n = co_await pipe.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) {
      error.clear();
      at_end = true;
    }
    if (error || at_end) co_return false;
    begin = 0;
    end = n;
    co_return true;
  }
};

PipeLineReader::PipeLineReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeLineReader::PipeLineReader(PipeLineReader&&) noexcept = default;
PipeLineReader& PipeLineReader::operator=(PipeLineReader&&) noexcept = default;
PipeLineReader::~PipeLineReader() = default;

asio::awaitable<PipeLineReader::Result> PipeLineReader::read_line() {
  Result result;
  while (true) {
    impl_->take_buffered();
    if (impl_->lines.line_ended()) break;
    if (impl_->at_end || !co_await impl_->refill(result.error)) break;
  }
  if (result.error) {
    result.status = Status::error;
  } else if (impl_->lines.has_bytes()) {
    // The last line may end without a line feed; then only `end` follows.
    auto line = impl_->lines.hand_out();
    result.status = Status::line;
    result.line = std::move(line.bytes);
    result.cut = line.cut;
  }
  co_return result;
}

asio::awaitable<void> PipeLineReader::drain() {
  impl_->begin = impl_->end = 0;
  std::error_code error;
  while (!impl_->at_end && co_await impl_->refill(error)) impl_->begin = impl_->end = 0;
}

// ---- ChildProcess ----

struct ChildProcess::Impl {
  Impl(pid_t pid, stream_descriptor pidfd, ToolGuard guard)
      : pid(pid), group(guard.group()), pidfd(std::move(pidfd)), guard(std::move(guard)) {}

  ~Impl() {
    // Releasing never stops the process; whoever runs the executor reaps it when it ends.
    if (!exit_code && pidfd.is_open()) {
      const auto executor = pidfd.get_executor();
      asio::co_spawn(executor, reap_in_background(std::move(pidfd), pid, std::move(guard)), asio::detached);
    }
  }

  pid_t pid;
  pid_t group;  // the guard's: the child and everything it starts
  stream_descriptor pidfd;
  // Ends the group if the program dies; released (with what is left of the group) once the
  // child's end has been waited for.
  std::optional<ToolGuard> guard;
  // Guards `exit_code` and the reaping: a terminate on another thread never signals a pid (or
  // process group) that was reaped and may belong to someone else.
  std::mutex reap_mutex;
  std::optional<int> exit_code;  // once reaped
  std::optional<int> end_signal;  // once reaped, when a signal ended it
  std::optional<PipeLineReader> out;
  std::optional<PipeLineReader> err;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::expected<ChildProcess, std::string> ChildProcess::spawn(const asio::any_io_executor& executor,
                                                             const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const ChildOptions& options) {
  auto out_pipe = posix::make_pipe();
  if (!out_pipe) return std::unexpected(posix::error_text(out_pipe.error()));
  auto err_pipe = posix::make_pipe();
  if (!err_pipe) return std::unexpected(posix::error_text(err_pipe.error()));

  const posix::ChildStdio stdio{.stdin_from_dev_null = false,
                                .stdout_fd = out_pipe->write_end.get(),
                                .stderr_fd = err_pipe->write_end.get()};
  auto guard = ToolGuard::start();
  if (!guard) return std::unexpected(posix::error_text(guard.error()));
  const auto pid = posix::spawn(program, args, stdio, guard->group(), options.working_folder);
  if (!pid) return std::unexpected(posix::error_text(pid.error()));
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  auto pidfd = open_pidfd(*pid);
  if (!pidfd) {
    kill_and_reap(*pid, *guard);
    return std::unexpected(posix::error_text(pidfd.error()));
  }

  // Everything that can throw comes before the handle exists, whose end would leave the child
  // to a background reaper.
  try {
    for (auto* pipe : {&*out_pipe, &*err_pipe}) set_non_blocking(pipe->read_end.get());
    auto out = std::make_unique<PipeLineReader::Impl>(adopt(executor, out_pipe->read_end));
    auto err = std::make_unique<PipeLineReader::Impl>(adopt(executor, err_pipe->read_end));
    auto impl = std::make_unique<Impl>(*pid, adopt(executor, *pidfd), std::move(*guard));
    impl->out.emplace(std::move(out));
    impl->err.emplace(std::move(err));
    return ChildProcess(std::move(impl));
  } catch (...) {
    kill_and_reap(*pid, *guard);
    return std::unexpected(exception_text());
  }
}

std::optional<PipeLineReader> ChildProcess::take_stdout() {
  return std::exchange(impl_->out, std::nullopt);
}

std::optional<PipeLineReader> ChildProcess::take_stderr() {
  return std::exchange(impl_->err, std::nullopt);
}

// The pidfd reaches exactly our child; the group signal reaches what it started. Until the
// guard is reaped the group id cannot be taken by another process.
std::error_code ChildProcess::terminate() {
  std::lock_guard lock(impl_->reap_mutex);
  if (impl_->exit_code) return std::make_error_code(std::errc::no_such_process);
  const bool child_signalled = pidfd_kill(impl_->pidfd.native_handle()) == 0;
  if (::kill(-impl_->group, SIGKILL) == 0 || child_signalled) return {};
  return last_error();
}

// Once the child has exited, what is left of its process group (an ffmpeg it started and did not
// wait for, and the guard) is killed; then the wait goes on, for a bounded time, until the group
// has no member left, so that nothing of the child still writes once the wait has ended.
asio::awaitable<std::expected<int, std::error_code>> ChildProcess::wait() {
  {
    std::lock_guard lock(impl_->reap_mutex);
    if (impl_->exit_code) co_return *impl_->exit_code;
  }
  for (;;) {
    std::error_code error;
    co_await impl_->pidfd.async_wait(stream_descriptor::wait_read,
                                     asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::unexpected(error);
    std::lock_guard lock(impl_->reap_mutex);
    ::kill(-impl_->group, SIGKILL);
    auto reaped = try_reap(impl_->pid);
    if (!reaped) continue;
    if (!*reaped) co_return std::unexpected(reaped->error());
    impl_->exit_code = posix::exit_code_of(**reaped);
    if (WIFSIGNALED(**reaped)) impl_->end_signal = WTERMSIG(**reaped);
    break;
  }
  co_await wait_for_group_end(impl_->group);
  std::lock_guard lock(impl_->reap_mutex);
  impl_->guard.reset();
  co_return *impl_->exit_code;
}

int ChildProcess::pid() const {
  return impl_->pid;
}

std::optional<std::string> ChildProcess::end_signal() const {
  std::lock_guard lock(impl_->reap_mutex);
  if (!impl_->end_signal) return std::nullopt;
  return signal_description(*impl_->end_signal);
}

}  // namespace clw::platform
