#include "platform/posix_spawn_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace clw::platform::posix {
namespace {

constexpr int first_free_fd = 3;

// Moves a descriptor to 3 or above when it landed on a standard number (possible when the
// program itself was started with stdin, stdout or stderr closed).
std::expected<UniqueFd, int> above_standard_fds(int fd) {
  UniqueFd owned(fd);
  if (fd >= first_free_fd) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, first_free_fd);
  if (moved < 0) return std::unexpected(errno);
  return UniqueFd(moved);
}

// RAII wrappers so every exit path destroys what posix_spawn needs.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() { posix_spawnattr_init(&attr); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

int prepare_file_actions(FileActions& fa, const ChildStdio& stdio) {
  if (stdio.stdin_from_dev_null) {
    if (int rc = posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
      return rc;
  }
  if (int rc = posix_spawn_file_actions_adddup2(&fa.actions, stdio.stdout_fd, STDOUT_FILENO)) return rc;
  if (int rc = posix_spawn_file_actions_adddup2(&fa.actions, stdio.stderr_fd, STDERR_FILENO)) return rc;
  // The child gets its three standard descriptors and nothing else: a descriptor that some
  // library opened without close-on-exec would otherwise live on in yt-dlp and in what it starts.
  return posix_spawn_file_actions_addclosefrom_np(&fa.actions, first_free_fd);
}

// The child starts with no blocked signals and every signal at its default action: a parent
// that ignores SIGPIPE (as network code often does) must not pass that on to yt-dlp.
int prepare_attributes(SpawnAttributes& sa, pid_t process_group) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int rc = posix_spawnattr_setsigmask(&sa.attr, &none)) return rc;
  if (int rc = posix_spawnattr_setsigdefault(&sa.attr, &all)) return rc;
  if (int rc = posix_spawnattr_setpgroup(&sa.attr, process_group)) return rc;
  return posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  auto read_end = above_standard_fds(fds[0]);
  auto write_end = above_standard_fds(fds[1]);
  if (!read_end) return std::unexpected(read_end.error());
  if (!write_end) return std::unexpected(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

std::expected<pid_t, int> spawn(const std::filesystem::path& program,
                                const std::vector<std::string>& args, const ChildStdio& stdio,
                                pid_t process_group, const std::filesystem::path& working_folder) {
  FileActions fa;
  SpawnAttributes sa;
  if (int rc = prepare_file_actions(fa, stdio)) return std::unexpected(rc);
  if (!working_folder.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&fa.actions, working_folder.c_str())) return std::unexpected(rc);
  }
  // The change of folder comes before the exec: a relative program is found from ours.
  std::error_code absolute_error;
  std::filesystem::path program_path = program;
  if (!working_folder.empty()) program_path = std::filesystem::absolute(program, absolute_error);
  if (absolute_error) return std::unexpected(absolute_error.value());
  if (int rc = prepare_attributes(sa, process_group)) return std::unexpected(rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (int rc = ::posix_spawn(&pid, program_path.c_str(), &fa.actions, &sa.attr, argv.data(), environ))
    return std::unexpected(rc);
  return pid;
}

int exit_code_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return WEXITSTATUS(wait_status);
}

std::string error_text(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace clw::platform::posix
