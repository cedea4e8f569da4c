#include "downloader/ytdlp_raw_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

namespace clw::downloader {

namespace {

using Json = nlohmann::json;

enum class Field { title, uploader, channel, duration, view_count, thumbnail, webpage_url };

// In the order of the record, which is also the order of the array form.
constexpr std::array<std::string_view, 7> field_keys = {
    "title", "uploader", "channel", "duration", "view_count", "thumbnail", "webpage_url"};

// What yt-dlp's description is: a video, or a list of them.
constexpr std::string_view result_type_key = "_type";

std::optional<Field> field_for_key(std::string_view key) {
  const auto found = std::find(field_keys.begin(), field_keys.end(), key);
  if (found == field_keys.end()) return std::nullopt;
  return static_cast<Field>(found - field_keys.begin());
}

// An input iterator over the text that records how far the JSON reader has read, so that the
// problems the handler finds (not only the reader's own) get a position.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char** read_up_to, bool* reached_end)
      : at_(at), read_up_to_(read_up_to), reached_end_(reached_end) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    *read_up_to_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  // The reader compares with the end before each byte it takes.
  bool operator==(const TrackingIterator& other) const {
    const bool equal = at_ == other.at_;
    if (equal) *reached_end_ = true;
    return equal;
  }

 private:
  const char* at_;
  const char** read_up_to_;
  bool* reached_end_;
};

// One JSON value as the handler sees it; containers are seen at their start.
struct Value {
  enum class Kind { null, boolean, negative_integer, unsigned_integer, floating, string, object, array };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t count = 0;
  double number = 0;
  std::string_view raw_number = {};   // the literal as written, for floating
  std::string* text = nullptr;        // for string; may be moved from
  std::string_view overflowed = {};   // a literal beyond the 64-bit float range, as written

  bool is_container() const { return kind == Kind::object || kind == Kind::array; }
};

std::string quoted_excerpt(const std::string& text) {
  constexpr std::size_t limit = 60;
  if (text.size() <= limit) return Json(text).dump();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // char boundary
  return Json(text.substr(0, cut)).dump() + "...";
}

std::string describe_value(const Value& value) {
  switch (value.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::negative_integer:
      return value.negative == 0 ? "integer `-0`" : "integer `" + std::to_string(value.negative) + "`";
    case Value::Kind::unsigned_integer: return "integer `" + std::to_string(value.count) + "`";
    case Value::Kind::floating: return "floating point `" + std::string(value.raw_number) + "`";
    case Value::Kind::string: return "string " + quoted_excerpt(*value.text);
    case Value::Kind::object: return "map";
    case Value::Kind::array: return "sequence";
  }
  return "value";
}

// The reader's message without its "[json.exception...] " prefix and its own position, which
// is given in the same form as for every other problem.
std::string reader_message(const nlohmann::detail::exception& error) {
  std::string_view message = error.what();
  if (const auto end_of_id = message.find("] "); end_of_id != message.npos) message.remove_prefix(end_of_id + 2);
  if (message.starts_with("parse error at line ")) {
    if (const auto colon = message.find(": "); colon != message.npos) message.remove_prefix(colon + 2);
  }
  return std::string(message);
}

// A number literal beyond the 64-bit float range, which the text reader refuses wherever it
// stands, although a skipped member may hold any well-formed value.
struct OverflowingLiteral {
  std::size_t start = 0;
  std::string_view literal = {};
};

bool is_json_number(std::string_view literal) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') ++i;
    return i > from;
  };
  if (i < literal.size() && literal[i] == '-') ++i;
  if (i < literal.size() && literal[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < literal.size() && literal[i] == '.' && (++i, !digits())) return false;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == literal.size();
}

bool overflows(std::string_view literal) {
  // Without an exponent only a literal of more than 309 digits can go beyond 1.8e308.
  if (literal.find_first_of("eE") == literal.npos && literal.size() <= 309) return false;
  if (!is_json_number(literal)) return false;  // left for the reader to refuse
  return !Json::accept(literal);               // the reader's own conversion says it is too large
}

// A string that holds an escaped UTF-16 surrogate without its partner ("\ud83d" alone, as a text
// cut in the middle of an emoji comes out of a JSON writer that escapes everything beyond ASCII).
// Well-formed JSON, but the text reader refuses it wherever it stands.
struct LoneSurrogateString {
  std::size_t end = 0;     // just after the string's closing quote
  std::size_t escape = 0;  // where the first such escape starts
};

// What the text reader would refuse although the JSON is well-formed, found before reading.
struct Neutralized {
  std::vector<OverflowingLiteral> numbers;  // by position
  std::vector<LoneSurrogateString> strings;  // by position
  bool empty() const { return numbers.empty() && strings.empty(); }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of a "\uXXXX" escape at `at`, when there is a well-formed one.
std::optional<unsigned> escaped_code_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (const char c : text.substr(at + 2, 4)) {
    const int digit = hex_digit(c);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xD800 && *unit <= 0xDBFF; }
bool is_low_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xDC00 && *unit <= 0xDFFF; }

// Length of the escape at `at` (the backslash); `lone` is set when it is an unpaired surrogate.
std::size_t escape_length(std::string_view text, std::size_t at, bool& lone) {
  const auto unit = escaped_code_unit(text, at);
  lone = false;
  if (is_high_surrogate(unit)) {
    if (is_low_surrogate(escaped_code_unit(text, at + 6))) return 12;
    lone = true;
  } else if (is_low_surrogate(unit)) {
    lone = true;
  }
  return unit ? 6 : 2;
}

// Finds the overflowing literals and the strings with unpaired surrogate escapes and, when there
// are any, writes `copy` with each literal replaced by "0" and spaces to the same length and each
// unpaired escape by "\uFFFD", so that every position stays the same. Whether a member that
// holds one may be skipped or must be refused is the handler's decision.
Neutralized neutralize_refused_well_formed_parts(std::string_view text, std::string& copy) {
  constexpr std::string_view number_chars = "-+.eE0123456789";
  Neutralized found;
  std::vector<std::size_t> lone_escapes;
  constexpr std::size_t none = std::string_view::npos;
  std::size_t first_lone_in_string = none;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        bool lone = false;
        const std::size_t length = escape_length(text, i, lone);
        if (lone) {
          lone_escapes.push_back(i);
          if (first_lone_in_string == none) first_lone_in_string = i;
        }
        i += length;
        continue;
      }
      ++i;
      if (c == '"') {
        in_string = false;
        if (first_lone_in_string != none) found.strings.push_back({i, first_lone_in_string});
        first_lone_in_string = none;
      }
    } else if (c == '"') {
      in_string = true;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && number_chars.find(text[end]) != number_chars.npos) ++end;
      if (const auto literal = text.substr(i, end - i); overflows(literal)) found.numbers.push_back({i, literal});
      i = end;
    } else {
      ++i;
    }
  }
  if (!found.empty()) {
    copy.assign(text);
    for (const auto& overflowing : found.numbers) {
      copy.replace(overflowing.start, overflowing.literal.size(), overflowing.literal.size(), ' ');
      copy[overflowing.start] = '0';
    }
    for (const auto escape : lone_escapes) copy.replace(escape + 2, 4, "FFFD");
  }
  return found;
}

// A problem found once `offset` bytes of `text` have been read: the line, and the column of the
// last byte read on it.
RawJsonError error_after(std::string_view text, std::size_t offset, RawJsonErrorKind kind, std::string message) {
  const std::string_view read = text.substr(0, offset);
  const auto last_line_feed = read.rfind('\n');
  return RawJsonError{
      .kind = kind,
      .message = std::move(message),
      .line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n')),
      .column = last_line_feed == read.npos ? offset : offset - last_line_feed - 1,
  };
}

// nlohmann's SAX interface. The record is filled while reading; the caller uses it only when
// the whole text has been read without a problem.
class RawJsonHandler {
 public:
  // `text` is the text as given; the reader may read a copy of the same length (see
  // neutralize_refused_well_formed_parts), whose position it reports through `read_up_to`.
  RawJsonHandler(std::string_view text, const char* read_start, const char* const* read_up_to, Neutralized neutralized)
      : text_(text), read_start_(read_start), read_up_to_(read_up_to), neutralized_(std::move(neutralized)) {}

  bool null() { return on_value({.kind = Value::Kind::null}); }
  bool boolean(bool value) { return on_value({.kind = Value::Kind::boolean, .boolean = value}); }
  bool number_integer(Json::number_integer_t value) {
    // The reader hands over signed integers only for literals with a minus sign.
    return on_value({.kind = Value::Kind::negative_integer, .negative = value});
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return on_value({.kind = Value::Kind::unsigned_integer, .count = value});
  }
  bool number_float(Json::number_float_t value, const std::string& literal) {
    return on_value({.kind = Value::Kind::floating, .number = value, .raw_number = literal});
  }
  bool string(std::string& value) { return on_value({.kind = Value::Kind::string, .text = &value}); }
  bool binary(Json::binary_t&) { return fail(RawJsonErrorKind::syntax, "unexpected binary value"); }

  bool start_object(std::size_t) { return on_value({.kind = Value::Kind::object}); }
  bool start_array(std::size_t) { return on_value({.kind = Value::Kind::array}); }

  bool key(std::string& key) {
    at_number_ = false;
    if (skip_depth_ > 0) return true;
    pending_ = field_for_key(key);
    pending_result_type_ = key == result_type_key;
    if (!pending_) return true;  // another member: its value is read and dropped
    const auto index = static_cast<std::size_t>(*pending_);
    if (seen_[index]) return fail(RawJsonErrorKind::duplicate_field, "duplicate field `" + key + "`");
    seen_[index] = true;
    return true;
  }

  bool end_object() {
    if (skip_depth_ > 0) {
      --skip_depth_;
    } else {
      complete_ = true;
    }
    return true;
  }

  bool end_array() {
    at_number_ = false;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (next_index_ < field_keys.size()) {
      return fail(RawJsonErrorKind::invalid_length,
                  "invalid length " + std::to_string(next_index_) + ", expected struct YtDlpRawJson with 7 elements");
    }
    complete_ = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_from_reader_ = true;
    // After the one value, the reader only looks for the end of the text.
    if (complete_) {
      at_number_ = false;
      return fail(RawJsonErrorKind::trailing_characters, "trailing characters");
    }
    std::string message = reader_message(error);
    RawJsonErrorKind kind = RawJsonErrorKind::syntax;
    at_number_ = error.id == 406;
    if (at_number_) {
      kind = RawJsonErrorKind::number_out_of_range;
    } else if (message.find("unexpected end of input") != message.npos) {
      kind = RawJsonErrorKind::end_of_input;
    }
    return fail(kind, std::move(message));
  }

  const std::optional<RawJsonError>& error() const { return error_; }
  bool complete() const { return complete_; }
  // The one problem is the reader's own, not one of the record's rules.
  bool error_is_readers() const { return error_from_reader_; }
  YtDlpRawJson take_record() { return std::move(record_); }

 private:
  enum class Form { none, object, array };

  bool on_value(Value value) {
    at_number_ = value.kind == Value::Kind::negative_integer || value.kind == Value::Kind::unsigned_integer ||
                 value.kind == Value::Kind::floating;
    if (at_number_ && !neutralized_.numbers.empty()) value.overflowed = overflowing_literal_here();
    if (skip_depth_ > 0) {
      if (value.is_container()) ++skip_depth_;
      return true;
    }
    switch (form_) {
      case Form::none: return start_record(value);
      case Form::object: {
        if (!pending_) {  // the value of another member
          if (value.is_container()) skip_depth_ = 1;
          if (pending_result_type_) {  // the last one counts, as for a JSON reader that keeps one of each key
            record_.result_type = value.kind == Value::Kind::string ? std::optional<std::string>(*value.text) : std::nullopt;
          }
          pending_result_type_ = false;
          return true;
        }
        const Field field = *pending_;
        pending_.reset();
        return store(field, value);
      }
      case Form::array:
        if (next_index_ >= field_keys.size()) return fail(RawJsonErrorKind::trailing_characters, "trailing characters");
        return store(static_cast<Field>(next_index_++), value);
    }
    return true;
  }

  // A neutralized literal reads as "0" followed by a space, which the reader has just taken.
  std::string_view overflowing_literal_here() const {
    const auto offset = read_offset();
    if (offset < 2) return {};
    const auto& numbers = neutralized_.numbers;
    const auto found = std::lower_bound(numbers.begin(), numbers.end(), offset - 2,
                                        [](const OverflowingLiteral& o, std::size_t start) { return o.start < start; });
    return found != numbers.end() && found->start == offset - 2 ? found->literal : std::string_view();
  }

  // The reader has just taken the closing quote of the string it hands over.
  const LoneSurrogateString* lone_surrogate_here() const {
    const auto& strings = neutralized_.strings;
    const auto found = std::lower_bound(strings.begin(), strings.end(), read_offset(),
                                        [](const LoneSurrogateString& s, std::size_t end) { return s.end < end; });
    return found != strings.end() && found->end == read_offset() ? &*found : nullptr;
  }

  std::size_t read_offset() const { return static_cast<std::size_t>(*read_up_to_ - read_start_); }

  bool refuse_overflow(std::string_view literal) {
    const auto start = static_cast<std::size_t>(literal.data() - text_.data());
    return fail(RawJsonErrorKind::number_out_of_range, "number overflow parsing '" + std::string(literal) + "'",
                start + literal.size());
  }

  bool start_record(const Value& value) {
    if (!value.overflowed.empty()) return refuse_overflow(value.overflowed);
    if (value.kind == Value::Kind::object) {
      form_ = Form::object;
      return true;
    }
    if (value.kind == Value::Kind::array) {
      form_ = Form::array;
      return true;
    }
    return invalid_type(value, "struct YtDlpRawJson");
  }

  bool store(Field field, Value& value) {
    if (value.kind == Value::Kind::null) return true;  // absent
    if (!value.overflowed.empty()) return refuse_overflow(value.overflowed);
    switch (field) {
      case Field::title: return store_text(record_.title, value);
      case Field::uploader: return store_text(record_.uploader, value);
      case Field::channel: return store_text(record_.channel, value);
      case Field::thumbnail: return store_text(record_.thumbnail, value);
      case Field::webpage_url: return store_text(record_.webpage_url, value);
      case Field::duration: return store_duration(value);
      case Field::view_count: return store_view_count(value);
    }
    return true;
  }

  bool store_text(std::optional<std::string>& target, Value& value) {
    if (value.kind != Value::Kind::string) return invalid_type(value, "a string");
    // A text the record keeps must be whole; one kept in a skipped member does not matter.
    if (const auto* lone = lone_surrogate_here()) {
      return fail(RawJsonErrorKind::syntax, "lone surrogate in hex escape", lone->escape + 6);
    }
    target = std::move(*value.text);
    return true;
  }

  bool store_duration(const Value& value) {
    switch (value.kind) {
      case Value::Kind::negative_integer: record_.duration = static_cast<double>(value.negative); return true;
      case Value::Kind::unsigned_integer: record_.duration = static_cast<double>(value.count); return true;
      case Value::Kind::floating: record_.duration = value.number; return true;  // the reader refuses non-finite
      default: return invalid_type(value, "a number of seconds");
    }
  }

  bool store_view_count(const Value& value) {
    if (value.kind == Value::Kind::unsigned_integer) {
      record_.view_count = value.count;
      return true;
    }
    if (value.kind == Value::Kind::negative_integer) {
      return fail(RawJsonErrorKind::invalid_value,
                  "invalid value: " + describe_value(value) + ", expected an unsigned 64-bit integer");
    }
    return invalid_type(value, "an unsigned 64-bit integer");
  }

  bool invalid_type(const Value& value, std::string_view expected) {
    return fail(RawJsonErrorKind::invalid_type,
                "invalid type: " + describe_value(value) + ", expected " + std::string(expected));
  }

  // The position is how far the reader has read, or `at` when given.
  bool fail(RawJsonErrorKind kind, std::string message, std::optional<std::size_t> at = std::nullopt) {
    auto offset = at.value_or(read_offset());
    // A number is known to have ended only once the byte after it has been read; point at the
    // number itself.
    if (!at && at_number_ && offset > 0 && std::string_view("0123456789+-.eE").find(text_[offset - 1]) == std::string_view::npos) {
      --offset;
    }
    error_ = error_after(text_, offset, kind, std::move(message));
    return false;
  }

  std::string_view text_;
  const char* read_start_;
  const char* const* read_up_to_;
  Neutralized neutralized_;
  Form form_ = Form::none;
  std::size_t skip_depth_ = 0;        // open containers inside a dropped member's value
  std::optional<Field> pending_;      // the field the next member value belongs to
  bool pending_result_type_ = false;  // the next member value is the description's "_type"
  std::array<bool, 7> seen_{};        // keys met so far (object form)
  std::size_t next_index_ = 0;        // the next element's field (array form)
  bool complete_ = false;             // the one value has been read
  bool error_from_reader_ = false;    // the problem is the reader's, not one of the record's rules
  bool at_number_ = false;            // the value being handled is a number
  YtDlpRawJson record_;
  std::optional<RawJsonError> error_;
};

}  // namespace

std::string RawJsonError::describe() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

RawJsonReadResult read_ytdlp_raw_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    // The JSON reader would skip a byte order mark; only JSON white space may precede the value.
    return RawJsonError{.kind = RawJsonErrorKind::syntax, .message = "expected value, found a byte order mark",
                        .line = 1, .column = 1};
  }
  std::string copy;
  auto neutralized = neutralize_refused_well_formed_parts(text, copy);
  const std::string_view input = neutralized.empty() ? text : std::string_view(copy);
  // The reader takes a NUL byte for the end of its input. JSON text holds none (not even inside
  // a string), so the reading stops there and the byte itself is the problem.
  const std::size_t nul = input.find('\0');
  const std::string_view readable = input.substr(0, nul);
  const char* read_up_to = input.data();
  bool reached_end = false;
  RawJsonHandler handler(text, input.data(), &read_up_to, std::move(neutralized));
  const TrackingIterator first(readable.data(), &read_up_to, &reached_end);
  const TrackingIterator last(readable.data() + readable.size(), &read_up_to, &reached_end);
  const bool read = Json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
  // A problem met before the NUL byte stands; the reader running into it makes the byte the problem.
  if (nul != std::string_view::npos && (read || (handler.error_is_readers() && reached_end))) {
    const auto kind = handler.complete() ? RawJsonErrorKind::trailing_characters : RawJsonErrorKind::syntax;
    return error_after(text, nul + 1, kind, handler.complete() ? "trailing characters" : "unexpected NUL byte");
  }
  if (handler.error()) return *handler.error();
  if (!read) return RawJsonError{.kind = RawJsonErrorKind::syntax, .message = "unreadable JSON"};
  return handler.take_record();
}

}  // namespace clw::downloader
