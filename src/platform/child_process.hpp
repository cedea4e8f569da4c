// A long-running child process on the Asio runtime (a download's yt-dlp): piped standard output
// and error, inherited standard input, asynchronous line reading and exit wait, and termination
// of the child together with everything it started. Releasing a handle never stops the process.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace clw::platform {

// The longest line a PipeLineReader hands out whole. yt-dlp's lines are far shorter (even a
// Windows long path is under 100 KiB in UTF-8); a longer line is cut to its start and the rest of
// it is thrown away as it arrives, so a reader holds at most about this much of any line.
inline constexpr std::size_t max_line_bytes = 1024 * 1024;

// Reads one pipe line by line through a buffer of a fixed size.
class PipeLineReader {
 public:
  enum class Status { line, end, error };
  struct Result {
    Status status = Status::end;
    std::string line;      // raw bytes: without the line feed and one carriage return before it
    bool cut = false;      // the line was longer than max_line_bytes: `line` is its start, cut
                           // before a character that would not fit whole
    std::error_code error;  // set when status is error
  };

  PipeLineReader(PipeLineReader&&) noexcept;
  PipeLineReader& operator=(PipeLineReader&&) noexcept;
  ~PipeLineReader();

  // The next line. The last line may end without a line feed; after it comes `end`.
  asio::awaitable<Result> read_line();
  // Reads and throws away everything until the pipe ends or a read fails.
  asio::awaitable<void> drain();

  struct Impl;
  explicit PipeLineReader(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct ChildOptions {
  // Windows: CREATE_NO_WINDOW. No effect on POSIX.
  bool hide_console = true;
  // The child's working folder; empty: the program's own. A relative `program` is then found
  // from the program's working folder all the same.
  std::filesystem::path working_folder{};
};

class ChildProcess {
 public:
  // Starts `program` with `args` (never through a shell), with standard output and error as
  // pipes, standard input inherited, the program's environment and the working folder of
  // `options`. On POSIX the child runs in a process group of its own (led by its guard, which
  // ends the group if the program dies), so that termination reaches what it starts. Fails with
  // the system's error text.
  static std::expected<ChildProcess, std::string> spawn(const asio::any_io_executor& executor,
                                                        const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        const ChildOptions& options = {});

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // Releases the handles; the process keeps running (and is still reaped when it ends, by a
  // task on the executor given to spawn, whose context must still exist at this point).
  ~ChildProcess();

  // Each pipe can be taken once; afterwards the answer is empty.
  std::optional<PipeLineReader> take_stdout();
  std::optional<PipeLineReader> take_stderr();

  // Asks the system to end the child and everything it started (POSIX: SIGKILL to its process
  // group). Does not wait. An error when the request itself fails.
  std::error_code terminate();

  // Waits, without blocking a thread, until the child has exited, and reaps it. The exit code,
  // or 128 + the signal number when a signal ended it; an error when the wait fails.
  asio::awaitable<std::expected<int, std::error_code>> wait();

  // Once wait() has seen the child end: the signal that ended it, named as "SIGKILL (Killed)";
  // none when it exited by itself. Always none on Windows, which has no signals.
  std::optional<std::string> end_signal() const;

  int pid() const;

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace clw::platform
