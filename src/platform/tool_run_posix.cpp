#include "platform/posix_spawn_support.hpp"
#include "platform/tool_guard_posix.hpp"
#include "platform/tool_run.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace clw::platform {
namespace {

using posix::UniqueFd;

// Reads whatever is ready on `fd` into `sink`; closes `fd` at the end of the stream or on a
// read error, so that the caller stops polling it.
void read_available(UniqueFd& fd, std::string& sink) {
  std::array<char, 65536> buffer;
  const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n > 0) {
    sink.append(buffer.data(), static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    fd.reset();
  }
}

// Reads both pipes at the same time until each has ended, so that a child filling one of them
// never waits on a parent that reads only the other.
void capture_both(UniqueFd out_fd, UniqueFd err_fd, ToolRunResult& result) {
  while (out_fd.valid() || err_fd.valid()) {
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};  // -1 is skipped
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) read_available(out_fd, result.out);
    if (fds[1].revents) read_available(err_fd, result.err);
  }
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return posix::exit_code_of(status);
}

}  // namespace

std::expected<ToolRunResult, std::string> run_tool(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const ToolRunOptions& options) {
  const auto stopper = options.stopper ? options.stopper : std::make_shared<ToolStopper>();
  const ToolRunRegistration registration(stopper);
  if (stopper->stopped()) return std::unexpected(std::string(tool_run_stopped));

  auto out_pipe = posix::make_pipe();
  if (!out_pipe) return std::unexpected(posix::error_text(out_pipe.error()));
  auto err_pipe = posix::make_pipe();
  if (!err_pipe) return std::unexpected(posix::error_text(err_pipe.error()));

  const posix::ChildStdio stdio{.stdin_from_dev_null = true,
                                .stdout_fd = out_pipe->write_end.get(),
                                .stderr_fd = err_pipe->write_end.get()};
  // Ends the tool's group, with whatever is left of it, when the run returns; and with the
  // program, however that ends.
  const auto guard = posix::ToolGuard::start();
  if (!guard) return std::unexpected(posix::error_text(guard.error()));
  auto pid = posix::spawn(program, args, stdio, guard->group());
  if (!pid) return std::unexpected(posix::error_text(pid.error()));
  // What yt-dlp started (ffmpeg, a wrapper's children) is in the group too, and goes with it.
  stopper->attach([&guard = *guard] { guard.end_group(); });

  // Only the child may hold the write ends, or the reads below would never see the end.
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  ToolRunResult result;
  capture_both(std::move(out_pipe->read_end), std::move(err_pipe->read_end), result);
  // The guard outlives the stopper's hold, so its group id never names another process.
  stopper->detach();
  result.exit_code = wait_for_exit(*pid);
  if (stopper->stopped()) return std::unexpected(std::string(tool_run_stopped));
  return result;
}

}  // namespace clw::platform
