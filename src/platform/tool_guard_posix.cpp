#include "platform/tool_guard_posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace clw::platform::posix {
namespace {

// Where the guard keeps the pipe's read end once it has closed everything else.
constexpr int watched_fd = 3;

// The name the guard goes by. Not the program's: whoever ends every process of the program's
// name (killall, pkill, a task manager's "end all") must leave the guard to end the tools.
constexpr char guard_name[] = "clw-tool-guard";

// The memory that holds the program's command line, which /proc/<pid>/cmdline shows: the
// arguments lie one after the other from argv[0] on. Measured once, in the program.
struct CommandLineArea {
  char* begin = nullptr;
  std::size_t size = 0;
};

CommandLineArea command_line_area() {
  static const CommandLineArea area = [] {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    char* first = program_invocation_name;
    // Only the area the system shows, and only when it still starts where argv[0] does.
    if (text.empty() || first == nullptr || text.compare(0, text.find('\0'), first) != 0) return CommandLineArea{};
    return CommandLineArea{first, text.size()};
  }();
  return area;
}

// Renames the guard, in its own copy of the program's memory: its short name and its command line.
void take_guard_name(CommandLineArea area) {
  ::prctl(PR_SET_NAME, guard_name, 0, 0, 0);
  if (area.size == 0) return;
  std::memset(area.begin, 0, area.size);
  std::memcpy(area.begin, guard_name, std::min(area.size - 1, sizeof guard_name - 1));
}

// Closes every descriptor from `first` on. close_range where the kernel has it (5.9 and later).
void close_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  rlimit limit{};
  const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = static_cast<rlim_t>(first); fd < end; ++fd) ::close(static_cast<int>(fd));
}

// The guard, in the forked copy of a program that may have many threads: only plain system
// calls from here on, no allocation, no lock. It keeps nothing of the program open (a pipe end
// or a lock it held would otherwise outlive the program), waits until the pipe's write end is
// gone, and then kills its group: whatever the tool started is in it.
[[noreturn]] void guard_main(int watched, CommandLineArea command_line) {
  take_guard_name(command_line);
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
  // A terminal that closes, or its interrupt key, is the program's to handle, not the guard's.
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setpgid(0, 0);

  const int null_fd = ::open("/dev/null", O_RDWR);
  for (int standard = 0; standard < watched_fd; ++standard) {
    if (null_fd >= 0 && null_fd != standard) ::dup2(null_fd, standard);
  }
  if (watched != watched_fd) ::dup2(watched, watched_fd);
  close_from(watched_fd + 1);

  char byte;
  while (::read(watched_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

}  // namespace

std::expected<ToolGuard, int> ToolGuard::start() {
  auto pipe = make_pipe();
  if (!pipe) return std::unexpected(pipe.error());
  const CommandLineArea command_line = command_line_area();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno);
  if (pid == 0) guard_main(pipe->read_end.get(), command_line);
  // Both sides make the guard lead its group, so that the group exists whichever runs first.
  ::setpgid(pid, pid);
  pipe->read_end.reset();
  return ToolGuard(pid, std::move(pipe->write_end));
}

ToolGuard::~ToolGuard() {
  if (pid_ <= 0) return;
  end_group();
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void ToolGuard::end_group() const {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

}  // namespace clw::platform::posix
