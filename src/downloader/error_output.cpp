#include "downloader/error_output.hpp"

#include "platform/utf8.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

namespace clw::downloader {

ErrorOutput::ErrorOutput(const asio::any_io_executor& executor) : ended_(executor, 1) {}

std::shared_ptr<ErrorOutput> ErrorOutput::collect(const asio::any_io_executor& executor,
                                                  platform::PipeLineReader reader) {
  auto self = std::make_shared<ErrorOutput>(executor);
  asio::co_spawn(executor, read_all(self, std::move(reader)), asio::detached);
  return self;
}

asio::awaitable<void> ErrorOutput::read_all(std::shared_ptr<ErrorOutput> self,
                                            platform::PipeLineReader reader) {
  using Status = platform::PipeLineReader::Status;
  try {
    for (;;) {
      auto result = co_await reader.read_line();
      if (result.status != Status::line) break;
      if (!utf8::is_valid(result.line)) {
        co_await reader.drain();
        break;
      }
      self->lines_.push_back(std::move(result.line));
    }
  } catch (const std::exception&) {
    // Out of memory on an endless line: what was collected so far still counts.
  }
  self->ended_.try_send(asio::error_code{}, true);
}

asio::awaitable<std::string> ErrorOutput::joined_when_ended() {
  co_await ended_.async_receive(asio::use_awaitable);
  std::string joined;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines_[i];
  }
  co_return joined;
}

}  // namespace clw::downloader
