// Cuts a byte stream, read in pieces of any size, into lines, holding a bounded part of each
// line whatever the stream holds: a child that writes without ever ending its line must not be
// able to fill our memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clw::platform {

class LineAssembler {
 public:
  struct Line {
    std::string bytes;  // without the line feed and one carriage return right before it
    bool cut = false;   // longer than the bound: only its start is here, whole characters only
  };

  explicit LineAssembler(std::size_t max_line_bytes);

  // Takes bytes from the front of `input` up to and including the first line feed, keeping what
  // fits in the bound and throwing away the rest of the line. How many bytes it took.
  std::size_t take(std::string_view input);

  // Whether the line taken so far ended with a line feed.
  bool line_ended() const { return line_ended_; }
  // Whether anything was taken since the last line was handed out.
  bool has_bytes() const { return !held_.empty() || dropped_ || line_ended_; }

  // The line taken so far (ended, or the last one of a stream that ends without a line feed);
  // the next `take` starts a new line.
  Line hand_out();

 private:
  std::size_t max_line_bytes_;
  // At most one byte more than the bound: a carriage return before the line feed, or the sign
  // that the line is too long.
  std::string held_;
  bool dropped_ = false;  // bytes of this line were thrown away
  bool line_ended_ = false;
};

}  // namespace clw::platform
