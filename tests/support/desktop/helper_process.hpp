// A helper program that a test starts and that ends with the test: its standard output is a
// pipe the test can read lines from; the destructor stops it and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace clw::test {

class HelperProcess {
 public:
  // Starts argv[0] (looked up on PATH) with the arguments; throws when it cannot be started.
  explicit HelperProcess(const std::vector<std::string>& argv);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // The next line of its standard output, or nothing when it ends or `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
};

// The process ids of this process's children that have ended and are not reaped yet.
std::vector<pid_t> zombie_children();

}  // namespace clw::test
