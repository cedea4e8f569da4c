// Pieces shared by the POSIX child-process code: owned descriptors, close-on-exec pipes and one
// posix_spawn call with the descriptor layout a child needs. Internal to src/platform.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace clw::platform::posix {

// A file descriptor that is closed when its owner goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// A pipe whose two ends are close-on-exec (so no other child inherits them) and numbered 3 or
// above (so they never collide with the standard descriptors a child gets). An errno on failure.
std::expected<Pipe, int> make_pipe();

// What the child's standard descriptors become. -1 for stdin means "inherit ours".
struct ChildStdio {
  bool stdin_from_dev_null = false;
  int stdout_fd = -1;  // required
  int stderr_fd = -1;  // required
};

// Starts `program` with `args` through posix_spawn (no shell, no PATH search), with our
// environment, in `working_folder` (ours when empty), an empty signal mask and default signal
// dispositions, in the existing process group `process_group` (a tool guard's). A failed exec is
// reported here (glibc's posix_spawn waits for the exec), never as an exit status. Returns the
// pid or an errno.
std::expected<pid_t, int> spawn(const std::filesystem::path& program,
                                const std::vector<std::string>& args, const ChildStdio& stdio,
                                pid_t process_group, const std::filesystem::path& working_folder = {});

// Exit code of a wait status: the code itself, or 128 + the signal number.
int exit_code_of(int wait_status);

// The system's description of an errno value.
std::string error_text(int error_number);

}  // namespace clw::platform::posix
