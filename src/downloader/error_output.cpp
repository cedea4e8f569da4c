/*
 * Collects a process's error output while it runs and turns its end into one bounded text. A
 * detached coroutine feeds lines into the tail, which drops the oldest as it grows, then puts one
 * message into a channel. The joining call waits for that message before it reads the tail, so the
 * two need no lock. The byte bound over all lines, and the notice of what was cut, are applied
 * only then.
 */
#include "downloader/error_output.hpp"

#include "platform/utf8.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

namespace clw::downloader {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last `max_bytes` of `text`, starting at a character boundary.
std::string last_bytes(const std::string& text, std::size_t max_bytes) {
  // Needs `max_bytes` no larger than the text, or the unsigned subtraction wraps; both callers
  // compare the sizes first.
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && is_continuation_byte(text[start])) ++start;
  return text.substr(start);
}

std::string cut_notice(std::size_t earlier_lines, bool shortened) {
  if (earlier_lines == 0) return "[cut: the start of yt-dlp's error output]";
  std::string notice = "[cut: the first " + std::to_string(earlier_lines) +
                       (earlier_lines == 1 ? " line" : " lines") + " of yt-dlp's error output";
  if (shortened) notice += " and the start of the next";
  return notice + "]";
}

// Room for the notice line within the byte bound.
constexpr std::size_t notice_room = 128;

}  // namespace

void ErrorTail::add(std::string line) {
  const bool shortened = line.size() > error_text_max_bytes;
  if (shortened) line = last_bytes(line, error_text_max_bytes);
  lines.push_back({std::move(line), shortened});
  if (lines.size() > error_text_max_lines) {
    lines.pop_front();
    ++earlier_lines;
  }
}

std::string bounded_error_text(ErrorTail tail) {
  std::size_t total = 0;
  bool shortened = false;
  for (const auto& line : tail.lines) {
    // Counts a line feed for each line, one more than the join writes, hence the + 1 in the
    // comparisons below: lines of 3 and 4 bytes give 9, joined they take 8.
    total += line.text.size() + 1;
    shortened = shortened || line.shortened;
  }
  const bool needs_notice = tail.earlier_lines > 0 || shortened || total > error_text_max_bytes + 1;
  const std::size_t budget = error_text_max_bytes - (needs_notice ? notice_room : 0);
  // Whole lines go from the front; a line too long on its own is then the only one left.
  while (tail.lines.size() > 1 && total > budget + 1) {
    total -= tail.lines.front().text.size() + 1;
    tail.lines.pop_front();
    ++tail.earlier_lines;
  }
  if (!tail.lines.empty() && tail.lines.front().text.size() > budget) {
    tail.lines.front() = {last_bytes(tail.lines.front().text, budget), true};
  }
  std::string joined;
  if (needs_notice) {
    // A shortened line that was dropped already counts among the earlier lines, so only the front
    // one matters here.
    const bool first_shortened = !tail.lines.empty() && tail.lines.front().shortened;
    joined = cut_notice(tail.earlier_lines, first_shortened) + '\n';
  }
  for (std::size_t i = 0; i < tail.lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += tail.lines[i].text;
  }
  return joined;
}

// Room for one message lets the reader signal the end before anyone waits. A second join would
// find no message and keep waiting.
ErrorOutput::ErrorOutput(const asio::any_io_executor& executor) : ended_(executor, 1) {}

std::shared_ptr<ErrorOutput> ErrorOutput::collect(const asio::any_io_executor& executor,
                                                  platform::PipeLineReader reader) {
  auto self = std::make_shared<ErrorOutput>(executor);
  // The coroutine holds its own pointer, so the object outlives a caller that lets go early.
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
      self->tail_.add(std::move(result.line));
    }
  } catch (const std::exception&) {
    // Out of memory: what was collected so far still counts.
  }
  // Stands after the catch, so that a failed read still wakes the waiter.
  self->ended_.try_send(asio::error_code{}, true);
}

asio::awaitable<std::string> ErrorOutput::joined_when_ended() {
  co_await ended_.async_receive(asio::use_awaitable);
  co_return bounded_error_text(tail_);
}

}  // namespace clw::downloader
