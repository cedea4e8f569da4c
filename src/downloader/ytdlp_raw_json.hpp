// The strict reader of yt-dlp's JSON description of a link: only the seven members that an
// inspection uses are kept, and what the description is (one video or a list); every other
// member is checked for well-formedness and dropped.
// Kept free of <expected> so that the fuzz target (built with clang) can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace clw::downloader {

// Each field is absent when its key is missing or its value is JSON null.
struct YtDlpRawJson {
  std::optional<std::string> title = {};
  std::optional<std::string> uploader = {};
  std::optional<std::string> channel = {};
  std::optional<double> duration = {};         // seconds; always finite
  std::optional<std::uint64_t> view_count = {};
  std::optional<std::string> thumbnail = {};
  std::optional<std::string> webpage_url = {};
  // yt-dlp's "_type" when it is a string ("video", "playlist", ...), the last one when it repeats;
  // the object form only. Read like a member the record does not keep: no value of it fails.
  std::optional<std::string> result_type = {};

  bool operator==(const YtDlpRawJson&) const = default;
};

enum class RawJsonErrorKind {
  syntax,               // not well-formed JSON
  end_of_input,         // the text ended where more JSON was expected (also: empty or blank text)
  trailing_characters,  // something after the one value (or an eighth array element)
  number_out_of_range,  // a number beyond the 64-bit float range
  invalid_type,         // a JSON kind that the field (or the record) does not accept
  invalid_value,        // the right kind with a value the field does not accept (negative count)
  invalid_length,       // an array of fewer than seven elements
  duplicate_field,      // one of the seven keys a second time
};

struct RawJsonError {
  RawJsonErrorKind kind = RawJsonErrorKind::syntax;
  std::string message = {};  // what went wrong, without the position
  std::size_t line = 1;
  std::size_t column = 0;  // bytes read on that line, so the column of the last byte looked at

  // "<message> at line <line> column <column>"
  std::string describe() const;
};

using RawJsonReadResult = std::variant<YtDlpRawJson, RawJsonError>;

// Reads `text` (valid UTF-8) as exactly one JSON object or seven-element array, with only JSON
// white space around it. The first problem ends the reading; nothing of a partly read record is
// returned.
RawJsonReadResult read_ytdlp_raw_json(std::string_view text);

}  // namespace clw::downloader
