// A download's error output, read while its standard output is read, so that yt-dlp never
// blocks on a full pipe. Only its end is kept, and only a bounded text of it reaches the page:
// yt-dlp may write megabytes there, and the last lines say what went wrong.
#pragma once

#include "platform/child_process.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace clw::downloader {

// The bounds of the failure text: its last lines, and at most this many bytes in all.
inline constexpr std::size_t error_text_max_lines = 40;
inline constexpr std::size_t error_text_max_bytes = 16 * 1024;

// The last lines of an error output, and how much came before them.
struct ErrorTail {
  struct Line {
    std::string text;  // at most `error_text_max_bytes` long
    bool shortened = false;  // its start was cut
  };
  std::deque<Line> lines;         // the last lines
  std::size_t earlier_lines = 0;  // lines read before those

  // Adds a line as read; the tail keeps its bounds.
  void add(std::string line);
};

// The lines joined by line feeds (none at the end), within both bounds: whole lines are dropped
// from the front and, when the last line alone is too long, its start is cut at a character
// boundary. When anything was cut, a first line says what.
std::string bounded_error_text(ErrorTail tail);

class ErrorOutput {
 public:
  // Starts reading `reader` on `executor` until the pipe ends or a read fails. Lines are kept
  // as read, untrimmed, up to the first line that is not valid UTF-8; the rest is thrown away.
  static std::shared_ptr<ErrorOutput> collect(const asio::any_io_executor& executor,
                                              platform::PipeLineReader reader);

  // Waits until the pipe has been read to its end; then the bounded text of what was kept.
  asio::awaitable<std::string> joined_when_ended();

  explicit ErrorOutput(const asio::any_io_executor& executor);

 private:
  static asio::awaitable<void> read_all(std::shared_ptr<ErrorOutput> self,
                                        platform::PipeLineReader reader);

  ErrorTail tail_;  // written only until `ended_` is signalled
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> ended_;  // one message: the end
};

}  // namespace clw::downloader
