// The text of a script message from the page, taken out of the script engine on the UI thread,
// where the value belongs to its script context. Taking out a long text costs time in proportion
// to its length, so it is taken in slices, each short enough to leave the window's own events
// their turn in between.
#pragma once

#include <jsc/jsc.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace clw::shell {

// The message's length in UTF-16 code units when it is a string (for the ASCII text the page's
// bridge writes, its size in bytes); none for any other value.
std::optional<std::size_t> message_length(JSCValue* message);

// Whether the string message begins with the UTF-16 unit `unit`.
bool begins_with_unit(JSCValue* message, char16_t unit);

// Collects the UTF-8 text of a string message of `units` UTF-16 units. JavaScriptCore's
// conversion stops early at a lone surrogate half, and a C string would stop at a NUL; either way
// a valid call could hide what follows it. So each slice must hold as many UTF-16 units as it was
// cut from, and a message with a short slice is no whole text.
class MessageTextReader {
 public:
  explicit MessageTextReader(std::size_t units) : units_(units) { text_.reserve(units); }

  // Takes the next slice of at most about `max_units` units; true once the whole message is out.
  bool take_slice(JSCValue* message, std::size_t max_units);
  bool done() const { return taken_ == units_; }
  // Whether the text taken out is the whole message.
  bool whole() const { return whole_ && done(); }
  std::string take_text() { return std::move(text_); }

 private:
  std::size_t slice_end(JSCValue* message, std::size_t max_units) const;

  std::size_t units_;
  std::size_t taken_ = 0;
  bool whole_ = true;
  std::string text_;
};

// The number of UTF-16 code units that well-formed UTF-8 `text` encodes.
std::size_t utf16_units(std::string_view text);

}  // namespace clw::shell
