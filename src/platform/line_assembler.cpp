/*
 * Bounds the memory each line needs: take() collects up to one line feed, and the caller then
 * calls hand_out() before feeding the rest.
 */
#include "platform/line_assembler.hpp"

#include "platform/utf8.hpp"

#include <utility>

namespace clw::platform {

LineAssembler::LineAssembler(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

std::size_t LineAssembler::take(std::string_view input) {
  const std::size_t feed = input.find('\n');
  const std::string_view piece = input.substr(0, feed);
  // With a bound of 4, "abcd\r" fits and comes out uncut; of "abcdef", "abcde" is held and "f"
  // dropped, so hand_out() returns "abcd" marked cut.
  const std::size_t room = max_line_bytes_ + 1 - held_.size();
  held_.append(piece.substr(0, room));
  dropped_ = dropped_ || piece.size() > room;
  if (feed == std::string_view::npos) return input.size();
  line_ended_ = true;
  return feed + 1;
}

LineAssembler::Line LineAssembler::hand_out() {
  Line line{std::exchange(held_, {}), false};
  // Only a carriage return right before the line feed belongs to the line ending.
  if (line_ended_ && !dropped_ && line.bytes.ends_with('\r')) line.bytes.pop_back();
  if (line.bytes.size() > max_line_bytes_) {
    line.bytes.resize(utf8::boundary_at_or_before(line.bytes, max_line_bytes_));
    line.cut = true;
  }
  dropped_ = line_ended_ = false;
  return line;
}

}  // namespace clw::platform
