#include "downloader/ytdlp_raw_json.hpp"

#include "youtube_like_dump.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <variant>

using namespace std::string_literals;  // literals with NUL bytes

namespace {

using clw::downloader::RawJsonError;
using clw::downloader::RawJsonErrorKind;
using clw::downloader::read_ytdlp_raw_json;
using clw::downloader::YtDlpRawJson;
using Kind = RawJsonErrorKind;

struct Accepted {
  std::string json;
  YtDlpRawJson expected;
};

YtDlpRawJson all_seven() {
  return {.title = "T", .uploader = "U", .channel = "C", .duration = 212.0, .view_count = 7, .thumbnail = "https://i/t.jpg",
          .webpage_url = "https://w/"};
}

TEST(YtDlpRawJsonReader, AcceptsTheRecordInItsAllowedForms) {
  const Accepted cases[] = {
      {"{}", {}},
      {R"({"title":"T","uploader":"U","channel":"C","duration":212,"view_count":7,"thumbnail":"https://i/t.jpg","webpage_url":"https://w/"})",
       all_seven()},
      // members in any order, JSON white space of all four kinds around and between tokens
      {" \t\r\n{ \"webpage_url\" : \"https://w/\",\n\"view_count\":7 ,\"duration\":\t212.0,\"thumbnail\":\"https://i/t.jpg\","
       "\"channel\":\"C\",\"uploader\":\"U\",\"title\":\"T\"}\r\n \t",
       all_seven()},
      {R"(["T","U","C",212,7,"https://i/t.jpg","https://w/"])", all_seven()},
      {"[null,null,null,null,null,null,null]", {}},
      {R"({"title":null,"uploader":null,"channel":null,"duration":null,"view_count":null,"thumbnail":null,"webpage_url":null})", {}},
      // empty texts are present values
      {R"({"title":"","uploader":""})", {.title = "", .uploader = ""}},
      // other members are skipped whatever their value, also when they repeat
      {R"({"id":1,"id":"x","id":{"a":[1,{"b":null}],"c":-2.5e-3},"formats":[[],[{}],true,false,null],"title":"T"})",
       {.title = "T"}},
      // the seven names inside another member's value are not the record's
      {R"({"entries":{"title":"inner","title":"again","view_count":-1},"title":"outer"})", {.title = "outer"}},
      // keys compared after unescaping, exactly and case-sensitively
      {R"({"\u0074itle":"escaped key","Title":"x","title ":"x","TITLE":1,"view_count_text":"1 view"})",
       {.title = "escaped key"}},
      // string escapes, surrogate pairs and UTF-8 come out as UTF-8
      {R"({"title":"Caf\u00e9 \"q\" \\ \/ \b\f\n\r\t \ud83c\udfb5 \u2603","uploader":"caf\u00e9 \u00e9"})",
       {.title = "Caf\xC3\xA9 \"q\" \\ / \b\f\n\r\t \xF0\x9F\x8E\xB5 \xE2\x98\x83", .uploader = "caf\xC3\xA9 \xC3\xA9"}},
      // durations: integer, fraction and exponent forms, signs, beyond the integer ranges
      {R"({"duration":212.5})", {.duration = 212.5}},
      {R"({"duration":2.125E2})", {.duration = 212.5}},
      {R"({"duration":-3})", {.duration = -3.0}},
      {R"({"duration":0})", {.duration = 0.0}},
      {R"({"duration":1e-400})", {.duration = 0.0}},
      {R"({"duration":18446744073709551616})", {.duration = 18446744073709551616.0}},
      {R"({"duration":-9223372036854775809})", {.duration = -9223372036854775809.0}},
      {R"({"duration":1.7976931348623157e308})", {.duration = 1.7976931348623157e308}},
      // a number beyond the 64-bit float range is still well-formed JSON where it is skipped
      {R"({"id":1e400,"formats":[-1e999,{"x":1E+400}],"title":"T"})", {.title = "T"}},
      {"{\"huge\":1" + std::string(400, '0') + ",\"view_count\":5}", {.view_count = 5}},
      {R"({"title":"1e400 \" 1e400","uploader":"\\","channel":"-1e400"})",
       {.title = "1e400 \" 1e400", .uploader = "\\", .channel = "-1e400"}},
      // a surrogate escape without its partner is still well-formed JSON where it is skipped
      {R"({"description":"cut \ud83d","tags":["\udfb5x","\ud83d\u0041"],"\udc00":1,"title":"T"})", {.title = "T"}},
      {R"({"description":"\ud83d\ud83c\udfb5","title":"\ud83c\udfb5"})", {.title = "\xF0\x9F\x8E\xB5"}},
      // what the description is: "_type" as a string, the last one when it repeats; any other
      // value, and the "_type" of the entries of a list, are skipped as any other member is
      {R"({"_type":"playlist","title":"L","entries":[{"_type":"url","title":"e"}]})",
       {.title = "L", .result_type = "playlist"}},
      {R"({"_type":"video","_type":"multi_video"})", {.result_type = "multi_video"}},
      {R"({"_type":"playlist","_type":1})", {}},
      {R"({"_type":5,"id":{"_type":"playlist"}})", {}},
      {R"({"_type":["playlist"],"x":"playlist"})", {}},
      {R"({"_type":null})", {}},
      {R"(["T",null,null,null,null,null,null])", {.title = "T"}},
      // view counts: the whole unsigned 64-bit range
      {R"({"view_count":0})", {.view_count = 0}},
      {R"({"view_count":18446744073709551615})", {.view_count = 18446744073709551615ULL}},
  };
  for (const auto& c : cases) {
    const auto result = read_ytdlp_raw_json(c.json);
    const auto* record = std::get_if<YtDlpRawJson>(&result);
    ASSERT_NE(record, nullptr) << c.json << "\n" << std::get<RawJsonError>(result).describe();
    EXPECT_EQ(*record, c.expected) << c.json;
  }
}

struct Refused {
  std::string json;
  Kind kind;
  std::string in_message;  // a part of the description that must be there
};

TEST(YtDlpRawJsonReader, RefusesEverythingElseWithTheFirstProblem) {
  const Refused cases[] = {
      // nothing, or white space only
      {"", Kind::end_of_input, "end of input"},
      {" \n\t\r ", Kind::end_of_input, "end of input"},
      {R"({"title":"T")", Kind::end_of_input, "end of input"},
      {R"({"title":)", Kind::end_of_input, "end of input"},
      {R"(["T","U")", Kind::end_of_input, "end of input"},
      // not an object or an array
      {"5", Kind::invalid_type, "integer `5`, expected struct YtDlpRawJson"},
      {R"("title")", Kind::invalid_type, "expected struct YtDlpRawJson"},
      {"null", Kind::invalid_type, "null, expected struct YtDlpRawJson"},
      {"true", Kind::invalid_type, "expected struct YtDlpRawJson"},
      {"-1.5", Kind::invalid_type, "expected struct YtDlpRawJson"},
      // anything after the one value
      {"{}x", Kind::trailing_characters, "trailing characters"},
      {"{} {}", Kind::trailing_characters, "trailing characters"},
      {"{}\n,", Kind::trailing_characters, "trailing characters"},
      {"{}\x01", Kind::trailing_characters, "trailing characters"},
      {R"(["T","U","C",212,7,"th","w",8])", Kind::trailing_characters, "trailing characters"},
      {R"(["T","U","C",212,7,"th","w",[]])", Kind::trailing_characters, "trailing characters"},
      // arrays of fewer than seven
      {"[]", Kind::invalid_length, "invalid length 0, expected struct YtDlpRawJson with 7 elements"},
      {R"(["T","U","C",212,7,"th"])", Kind::invalid_length, "invalid length 6, expected struct YtDlpRawJson with 7 elements"},
      // a known key twice, even after null, even when escaped differently
      {R"({"title":null,"title":"T"})", Kind::duplicate_field, "duplicate field `title`"},
      {R"({"view_count":1,"id":2,"view_count":1})", Kind::duplicate_field, "duplicate field `view_count`"},
      {R"({"webpage_url":"a","w\u0065bpage_url":"a"})", Kind::duplicate_field, "duplicate field `webpage_url`"},
      // view counts: no sign, fraction or exponent, nothing beyond 64 bits, numbers only
      {R"({"view_count":-1})", Kind::invalid_value, "integer `-1`"},
      {R"({"view_count":-0})", Kind::invalid_value, "integer `-0`"},
      {R"({"view_count":1.5})", Kind::invalid_type, "floating point `1.5`"},
      {R"({"view_count":1e3})", Kind::invalid_type, "floating point `1e3`"},
      {R"({"view_count":1.0})", Kind::invalid_type, "floating point `1.0`"},
      {R"({"view_count":0E0})", Kind::invalid_type, "floating point"},
      {R"({"view_count":18446744073709551616})", Kind::invalid_type, "floating point `18446744073709551616`"},
      {R"({"view_count":"1000"})", Kind::invalid_type, "string \"1000\""},
      {R"({"view_count":true})", Kind::invalid_type, "boolean `true`"},
      {R"(["T","U","C",212,-7,"th","w"])", Kind::invalid_value, "integer `-7`"},
      // durations: numbers within the 64-bit float range only
      {R"({"duration":"212"})", Kind::invalid_type, "string \"212\""},
      {R"({"duration":1e400})", Kind::number_out_of_range, "1e400"},
      {R"({"duration":-1e400})", Kind::number_out_of_range, "-1e400"},
      {"{\"duration\":1" + std::string(400, '0') + "}", Kind::number_out_of_range, "number overflow"},
      {R"(["T","U","C",1e400,7,"th","w"])", Kind::number_out_of_range, "1e400"},
      {R"({"view_count":1e400})", Kind::number_out_of_range, "1e400"},
      {R"({"title":1e400})", Kind::number_out_of_range, "1e400"},
      {"1e400", Kind::number_out_of_range, "1e400"},
      {R"({"duration":[212]})", Kind::invalid_type, "sequence"},
      {R"({"duration":{}})", Kind::invalid_type, "map"},
      {R"({"duration":false})", Kind::invalid_type, "boolean"},
      // texts: strings only
      {R"({"title":5})", Kind::invalid_type, "integer `5`, expected a string"},
      {R"({"uploader":{"name":"U"}})", Kind::invalid_type, "map, expected a string"},
      {R"({"thumbnail":["a"]})", Kind::invalid_type, "sequence, expected a string"},
      {R"({"channel":false})", Kind::invalid_type, "boolean `false`"},
      {R"(["T","U","C","212",7,"th","w"])", Kind::invalid_type, "string \"212\""},
      {R"([1,"U","C",212,7,"th","w"])", Kind::invalid_type, "expected a string"},
      // malformed JSON, also inside members that would be skipped, and after a good record
      {R"({"title":'T'})", Kind::syntax, ""},
      {R"({title:"T"})", Kind::syntax, ""},
      {R"({"a":1,})", Kind::syntax, ""},
      {R"(["T","U","C",212,7,"th",])", Kind::syntax, ""},
      {R"({"a" 1})", Kind::syntax, ""},
      {R"({"a":01})", Kind::syntax, ""},
      {R"({"a":NaN})", Kind::syntax, ""},
      {R"({"a":Infinity})", Kind::syntax, ""},
      {R"({"a":.5})", Kind::syntax, ""},
      {R"({"a":[1,2}})", Kind::syntax, ""},
      {R"({"a":"\x"})", Kind::syntax, ""},
      {R"({"a":"\ud800)", Kind::syntax, ""},
      {R"({"a":"\ud80"})", Kind::syntax, ""},
      // a text that the record keeps must be whole
      {R"({"title":"cut \ud83d"})", Kind::syntax, "lone surrogate"},
      {R"({"uploader":"\udfb5 after"})", Kind::syntax, "lone surrogate"},
      {R"(["T","U","C",212,7,"\ud83d\u0041","w"])", Kind::syntax, "lone surrogate"},
      // a NUL byte is no JSON white space and ends nothing: the reader must not stop there
      {"{}\0"s, Kind::trailing_characters, "trailing characters"},
      {"{\"title\":\"T\"}\0{\"x\":"s, Kind::trailing_characters, "trailing characters"},
      {"{\"title\":\"T\"\0}"s, Kind::syntax, "NUL"},
      {"{\"title\":\"T\0\"}"s, Kind::syntax, "NUL"},
      {"\0{}"s, Kind::syntax, "NUL"},
      {"{\"view_count\":-1\0}"s, Kind::invalid_value, "integer `-1`"},
      {"{\"a\":\"tab\there\"}", Kind::syntax, ""},
      {R"(/* note */ {})", Kind::syntax, ""},
      {"\xEF\xBB\xBF{}", Kind::syntax, "byte order mark"},
      {"{\"title\":\"T\",\"view_count\":1,\"x\":\xE2\x80\x8B}", Kind::syntax, ""},
  };
  for (const auto& c : cases) {
    const auto result = read_ytdlp_raw_json(c.json);
    const auto* error = std::get_if<RawJsonError>(&result);
    ASSERT_NE(error, nullptr) << "accepted: " << c.json;
    EXPECT_EQ(error->kind, c.kind) << c.json << "\n" << error->describe();
    EXPECT_NE(error->message.find(c.in_message), std::string::npos) << c.json << "\n" << error->describe();
    EXPECT_FALSE(error->message.empty()) << c.json;
  }
}

TEST(YtDlpRawJsonReader, DescribesWhereTheProblemIs) {
  const struct {
    std::string json;
    std::string description;
  } cases[] = {
      {"", "unexpected end of input"},
      {"{\n  \"id\": 1,\n  \"title\": 5\n}", "invalid type: integer `5`, expected a string at line 3 column 12"},
      {"{\"duration\": 1e400}", "number overflow parsing '1e400' at line 1 column 18"},
      {"{\"title\":\"T\"}\n\nx", "trailing characters at line 3 column 1"},
      {"{\"title\":null,\n\"title\":1}", "duplicate field `title` at line 2 column 7"},
      {"[null,null]", "invalid length 2, expected struct YtDlpRawJson with 7 elements at line 1 column 11"},
      {"{\"id\":\"\\ud800\",\n \"title\": \"a\\udc00\"}", "lone surrogate in hex escape at line 2 column 18"},
      {"{}\n \0"s, "trailing characters at line 2 column 2"},
  };
  for (const auto& c : cases) {
    const auto result = read_ytdlp_raw_json(c.json);
    ASSERT_TRUE(std::holds_alternative<RawJsonError>(result)) << c.json;
    EXPECT_NE(std::get<RawJsonError>(result).describe().find(c.description), std::string::npos)
        << std::get<RawJsonError>(result).describe();
  }
  const auto empty = read_ytdlp_raw_json("");
  EXPECT_TRUE(std::get<RawJsonError>(empty).describe().ends_with(" at line 1 column 0"))
      << std::get<RawJsonError>(empty).describe();
}

TEST(YtDlpRawJsonReader, ReadsAFullYouTubeStyleDumpOfSeveralHundredKilobytes) {
  const std::string dump = clw::test::youtube_like_dump();
  ASSERT_GT(dump.size(), 300u * 1024u);

  const auto started = std::chrono::steady_clock::now();
  const auto result = read_ytdlp_raw_json(dump);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  const auto* record = std::get_if<YtDlpRawJson>(&result);
  ASSERT_NE(record, nullptr) << std::get<RawJsonError>(result).describe();
  EXPECT_EQ(*record, clw::test::youtube_like_dump_record());
  EXPECT_LT(elapsed, std::chrono::seconds(2));  // one pass; generous for sanitizer and debug builds

  // The same dump with one member of the record spoiled deep inside fails as a whole.
  std::string spoiled = dump;
  const auto at = spoiled.find("\"view_count\": ");
  ASSERT_NE(at, std::string::npos);
  spoiled.insert(at + 14, "-");
  const auto refused = read_ytdlp_raw_json(spoiled);
  ASSERT_TRUE(std::holds_alternative<RawJsonError>(refused));
  EXPECT_EQ(std::get<RawJsonError>(refused).kind, Kind::invalid_value);
}

}  // namespace
