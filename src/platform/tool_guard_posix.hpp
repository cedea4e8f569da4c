// Tools end with the program however it ends. Each tool runs in a process group led by a guard:
// a small process forked from the program that holds the read end of a pipe whose only write
// end the program keeps. When the program dies (a crash, SIGKILL, the out-of-memory killer),
// the system closes that end; the guard then kills its whole group, the tool, what the tool
// started and itself. A guard rather than a cgroup, since it needs neither a delegated cgroup
// tree nor a supervisor that outlives the program; forked rather than an executable of its own,
// so that there is nothing to find or install. Internal to src/platform.
#pragma once

#include "platform/posix_spawn_support.hpp"

#include <sys/types.h>

#include <expected>
#include <utility>

namespace clw::platform::posix {

class ToolGuard {
 public:
  // Forks the guard; its group exists when this returns, so a tool can be started into it.
  // An errno on failure.
  static std::expected<ToolGuard, int> start();

  ToolGuard(ToolGuard&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), program_end_(std::move(other.program_end_)) {}
  ToolGuard& operator=(ToolGuard&&) = delete;
  ToolGuard(const ToolGuard&) = delete;
  ToolGuard& operator=(const ToolGuard&) = delete;
  // Ends the group and reaps the guard (a moment's wait: it is killed while it sleeps).
  ~ToolGuard();

  // The tools' process group. Until the guard is reaped its id names no other process, so
  // signalling the group never reaches a stranger.
  pid_t group() const { return pid_; }

  // Kills every process of the group, the guard included. Any thread, any number of times.
  void end_group() const;

 private:
  ToolGuard(pid_t pid, UniqueFd program_end) : pid_(pid), program_end_(std::move(program_end)) {}

  pid_t pid_ = -1;
  UniqueFd program_end_;  // the pipe's write end: held by the program alone
};

}  // namespace clw::platform::posix
