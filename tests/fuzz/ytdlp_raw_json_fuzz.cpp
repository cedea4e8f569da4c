// libFuzzer target for the reader of yt-dlp's JSON description. Every input must end as a record
// or as a described failure, without a crash or a hang. A record must agree with what a full JSON
// parse of the same text says about the seven members, and well-formed JSON must never fail as a
// syntax problem.
#include "downloader/ytdlp_raw_json.hpp"
#include "platform/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

using clw::downloader::RawJsonError;
using clw::downloader::RawJsonErrorKind;
using clw::downloader::YtDlpRawJson;

[[noreturn]] void violated(const char* what, const std::string& text) {
  std::fprintf(stderr, "fuzz check failed: %s\ninput: %s\n", what, text.c_str());
  std::abort();
}

void check(bool holds, const char* what, const std::string& text) {
  if (!holds) violated(what, text);
}

void check_text(const std::optional<std::string>& field, const nlohmann::json& value, const std::string& text) {
  if (value.is_null()) return check(!field, "null text field set", text);
  check(value.is_string() && field && *field == value.get<std::string>(), "text field differs", text);
}

void check_record(const YtDlpRawJson& record, const nlohmann::json& parsed, const std::string& text) {
  const std::array<const char*, 7> keys = {"title", "uploader", "channel", "duration", "view_count", "thumbnail", "webpage_url"};
  std::array<nlohmann::json, 7> values;
  if (parsed.is_array()) {
    check(parsed.size() == 7, "array form accepted with a length other than seven", text);
    for (std::size_t i = 0; i < 7; ++i) values[i] = parsed[i];
  } else {
    check(parsed.is_object(), "record accepted from a scalar", text);
    for (std::size_t i = 0; i < 7; ++i) {
      if (parsed.contains(keys[i])) values[i] = parsed[keys[i]];
    }
  }
  check_text(record.title, values[0], text);
  check_text(record.uploader, values[1], text);
  check_text(record.channel, values[2], text);
  if (values[3].is_null()) {
    check(!record.duration, "null duration set", text);
  } else {
    check(values[3].is_number() && record.duration && *record.duration == values[3].get<double>(), "duration differs", text);
  }
  if (values[4].is_null()) {
    check(!record.view_count, "null view_count set", text);
  } else {
    check(values[4].is_number_unsigned() && record.view_count &&
              *record.view_count == values[4].get<std::uint64_t>(),
          "view_count differs", text);
  }
  check_text(record.thumbnail, values[5], text);
  check_text(record.webpage_url, values[6], text);
  // "_type", the last of the object's own, read when it is a string.
  const bool typed = parsed.is_object() && parsed.contains("_type") && parsed["_type"].is_string();
  check(record.result_type == (typed ? std::optional<std::string>(parsed["_type"].get<std::string>()) : std::nullopt),
        "_type differs", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader is always given decoded text, as the inspection does.
  const std::string text = clw::utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto result = clw::downloader::read_ytdlp_raw_json(text);
  // The full parse stops at a NUL byte as at the end of the text.
  const bool well_formed = nlohmann::json::accept(text) && !text.starts_with("\xEF\xBB\xBF") &&
                           text.find('\0') == std::string::npos;

  if (const auto* error = std::get_if<RawJsonError>(&result)) {
    check(!error->message.empty() && error->line >= 1, "failure without a description", text);
    check(error->line <= 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), "line beyond the text", text);
    const bool grammar_problem = error->kind == RawJsonErrorKind::syntax || error->kind == RawJsonErrorKind::end_of_input ||
                                 error->kind == RawJsonErrorKind::number_out_of_range;
    if (grammar_problem) check(!well_formed, "well-formed JSON refused as malformed", text);
    return 0;
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range&) {
    return 0;  // a number beyond the float range in a skipped member: nothing to compare with
  } catch (const nlohmann::json::parse_error& error) {
    // A surrogate escape without its partner is well-formed JSON, which the reader lets a skipped
    // member hold; a full parse refuses it.
    if (std::string_view(error.what()).find("surrogate") != std::string_view::npos) return 0;
    violated("malformed JSON accepted", text);
  }
  check(!text.starts_with("\xEF\xBB\xBF"), "byte order mark accepted", text);
  check_record(std::get<YtDlpRawJson>(result), parsed, text);
  return 0;
}
