#include "shell/message_text.hpp"

#include <algorithm>

namespace clw::shell {

namespace {

// The string's own methods, run in the UI process's script context, which page code cannot reach.
int char_code_at(JSCValue* string, std::size_t at) {
  JSCValue* code = jsc_value_object_invoke_method(string, "charCodeAt", G_TYPE_INT, static_cast<gint>(at), G_TYPE_NONE);
  const int unit = jsc_value_to_int32(code);
  g_object_unref(code);
  return unit;
}

JSCValue* substring(JSCValue* string, std::size_t from, std::size_t to) {
  return jsc_value_object_invoke_method(string, "substring", G_TYPE_INT, static_cast<gint>(from), G_TYPE_INT,
                                        static_cast<gint>(to), G_TYPE_NONE);
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::optional<std::size_t> message_length(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::nullopt;
  JSCValue* length = jsc_value_object_get_property(message, "length");
  const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
  g_object_unref(length);
  if (!(units >= 0)) return std::nullopt;
  return static_cast<std::size_t>(units);
}

bool begins_with_unit(JSCValue* message, char16_t unit) {
  return message_length(message).value_or(0) > 0 && char_code_at(message, 0) == unit;
}

// A slice never ends between the two halves of a surrogate pair, which would make both halves
// lone ones.
std::size_t MessageTextReader::slice_end(JSCValue* message, std::size_t max_units) const {
  const std::size_t end = std::min(units_, taken_ + std::max<std::size_t>(max_units, 2));
  if (end == units_) return end;
  return is_high_surrogate(char_code_at(message, end - 1)) ? end + 1 : end;
}

bool MessageTextReader::take_slice(JSCValue* message, std::size_t max_units) {
  if (done()) return true;
  const std::size_t end = slice_end(message, max_units);
  JSCValue* slice = taken_ == 0 && end == units_ ? JSC_VALUE(g_object_ref(message))
                                                 : substring(message, taken_, end);
  GBytes* bytes = jsc_value_to_string_as_bytes(slice);
  g_object_unref(slice);
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  const std::string_view converted(data ? data : "", size);
  whole_ = whole_ && bytes && utf16_units(converted) == end - taken_;
  text_ += converted;
  if (bytes) g_bytes_unref(bytes);
  taken_ = whole_ ? end : units_;  // the rest of a message that is not whole need not be read
  return done();
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // every character starts with a byte that is no continuation
    if (byte >= 0xF0) ++units;           // four bytes: a character beyond the BMP, a surrogate pair
  }
  return units;
}

}  // namespace clw::shell
