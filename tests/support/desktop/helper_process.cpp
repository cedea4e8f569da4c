/*
 * Starts a child program with its standard output on a pipe, reads that pipe by lines against a
 * deadline, and ends the child in the destructor. The constructor leaves the pid and the pipe's
 * read end for the other methods, and bytes read past one line stay buffered for the next call. A
 * separate function looks through /proc for children that were not reaped.
 */
#include "helper_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace clw::test {

HelperProcess::HelperProcess(const std::vector<std::string>& argv) {
  int fds[2];
  // Both ends close on exec, so the child keeps only the copy that dup2 puts on its standard
  // output.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // The parent's write end is closed by now; otherwise the read end would never report the end of
  // the output.
  stdout_fd_ = fds[0];
  // posix_spawnp returns its error number, so the message is made from rc and not from errno.
  if (rc != 0) {
    ::close(stdout_fd_);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

HelperProcess::~HelperProcess() {
  ::kill(pid_, SIGTERM);
  // The wait below blocks until the child has ended, so it does not stay behind as a zombie.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ::close(stdout_fd_);
}

std::optional<std::string> HelperProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer comes first: if one read brought "a\nb\n", this call returns "a" and the next
    // returns "b" without touching the pipe, even with a timeout of 0.
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{stdout_fd_, POLLIN, 0};
    // A poll that was interrupted or ran out goes round again, and the time left decides.
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    // At the end of the output or on an error, an unterminated last line stays in the buffer and
    // is not returned.
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat;
    // Entries that are not processes have no readable stat file, and a process can vanish after it
    // was listed; both are skipped.
    if (!std::getline(stat_file, stat)) continue;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    // From "42 (a b) Z 7 ..." this reads state Z and parent 7.
    rest >> state >> parent;
    if (parent == self && state == 'Z') zombies.push_back(std::stoi(entry.path().filename().string()));
  }
  return zombies;
}

}  // namespace clw::test
