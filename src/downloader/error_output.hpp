// A download's error output, read while its standard output is read, so that yt-dlp never
// blocks on a full pipe. The lines are needed only when yt-dlp fails.
#pragma once

#include "platform/child_process.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <memory>
#include <string>
#include <vector>

namespace clw::downloader {

class ErrorOutput {
 public:
  // Starts reading `reader` on `executor` until the pipe ends or a read fails. Lines are kept
  // as read, untrimmed, up to the first line that is not valid UTF-8; the rest is thrown away.
  static std::shared_ptr<ErrorOutput> collect(const asio::any_io_executor& executor,
                                              platform::PipeLineReader reader);

  // Waits until the pipe has been read to its end; then the lines joined by line feeds.
  asio::awaitable<std::string> joined_when_ended();

  explicit ErrorOutput(const asio::any_io_executor& executor);

 private:
  static asio::awaitable<void> read_all(std::shared_ptr<ErrorOutput> self,
                                        platform::PipeLineReader reader);

  std::vector<std::string> lines_;  // written only until `ended_` is signalled
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> ended_;  // one message: the end
};

}  // namespace clw::downloader
