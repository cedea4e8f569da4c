/*
 * Pins down how read_call_message turns a text and the expected key into a call or a fixed refusal
 * text. A call carries its command and a body that is either JSON arguments or raw bytes; refusals
 * are told apart only as malformed or unauthorised, too deep, or too large. Most messages grow
 * from kHead, an object left open after the key and command, to which a test appends further
 * members and the closing brace. The ordered JSON type keeps members in arrival order, so dumps
 * can be compared as text.
 */
#include "shell/call_message.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace clw;
using Json = nlohmann::ordered_json;

const std::string kKey(64, 'a');
const std::string kHead = R"({"key":")" + kKey + R"(","cmd":"plugin:app|version")";

// Gives a number inside that many arrays: nested(2) is [[0]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + "0" + std::string(depth, ']'); }

template <class F>
double seconds_for(F&& work) {
  const auto started = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

TEST(CallMessage, ReadsTheCallWithItsArgumentsInTheirOrder) {
  auto call = shell::read_call_message(kHead + R"(,"args":{"z":1,"a":[true,null,"x"],"m":{"b":2,"a":1.5}}})", kKey);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:app|version");
  // The dump shows "z" still ahead of "a"; a JSON type that sorts its members would hide a reader
  // that lost the order.
  EXPECT_EQ(std::get<Json>(call->body).dump(), R"({"z":1,"a":[true,null,"x"],"m":{"b":2,"a":1.5}})");

  auto without_args = shell::read_call_message(kHead + "}", kKey);
  ASSERT_TRUE(without_args);
  // Absent arguments read as an empty object, not as null.
  EXPECT_EQ(std::get<Json>(without_args->body), Json::object());

  auto scalar = shell::read_call_message(kHead + R"(,"args":"text"})", kKey);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(std::get<Json>(scalar->body), Json("text"));

  auto raw = shell::read_call_message(kHead + R"(,"raw":[0,255,7]})", kKey);
  ASSERT_TRUE(raw);
  // A "raw" member fills the other alternative of the body, so asking for JSON here would throw.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(raw->body), (std::vector<std::uint8_t>{0, 255, 7}));
}

TEST(CallMessage, RepeatedNamesKeepTheFirstPlaceAndTheLastValue) {
  auto call = shell::read_call_message(kHead + R"(,"args":{"a":1,"b":2,"a":3,"c":{"x":1,"x":2}}})", kKey);
  ASSERT_TRUE(call);
  // The second "a" overwrites the value 1 with 3 but stays ahead of "b", and the same rule holds
  // inside the nested object.
  EXPECT_EQ(std::get<Json>(call->body).dump(), R"({"a":3,"b":2,"c":{"x":2}})");
}

// The key must come first, then the command, then at most one known member. Each case gets the
// same refusal text, so the reply does not tell which check failed. Cases with a NUL give their
// length explicitly, since a plain literal would end at the NUL and test something else.
TEST(CallMessage, RefusesEveryOtherShape) {
  const std::string other_key(64, 'b');
  const std::string refused(shell::kMessageRefused);
  const std::pair<std::string, std::string> cases[] = {
      {R"({"key":")" + other_key + R"(","cmd":"plugin:app|version"})", "another key"},
      {R"({"key":")" + kKey.substr(1) + R"(","cmd":"plugin:app|version"})", "a shorter key"},
      {R"({"cmd":"plugin:app|version","key":")" + kKey + R"("})", "the name before the key"},
      {R"({"key":")" + kKey + R"("})", "no name"},
      {R"({"key":")" + kKey + R"(","cmd":7})", "a name that is no string"},
      {kHead + R"(,"args":{},"args":{}})", "arguments twice"},
      {kHead + R"(,"other":1})", "an unknown member"},
      {kHead + R"(,"args":{})", "cut short"},
      {kHead + R"(,"args":{}} x)", "text after the message"},
      {kHead + std::string("}\0", 2), "a NUL after the message"},
      {kHead + std::string("}\0{\"x\":1}", 9), "a NUL and more after the message"},
      {kHead + std::string(",\"args\":\"a\0b\"}", 14), "a NUL inside a string"},
      {"[1,2]", "not an object"},
      {"", "empty"},
  };
  for (const auto& [text, what] : cases) {
    auto call = shell::read_call_message(text, kKey);
    ASSERT_FALSE(call) << what;
    EXPECT_EQ(call.error(), refused) << what;
  }
}

TEST(CallMessage, RefusesMessagesOverTheSizeAndDepthBounds) {
  // The envelope is the first level: arguments may be 511 deep.
  EXPECT_TRUE(shell::read_call_message(kHead + R"(,"args":)" + nested(511) + "}", kKey));
  // 512 arrays inside the envelope make 513 levels, one over the bound of 512.
  auto too_deep = shell::read_call_message(kHead + R"(,"args":)" + nested(512) + "}", kKey);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), shell::kMessageTooDeep);

  // Far deeper: refused after reading the bound, without recursion.
  auto far_too_deep = shell::read_call_message(kHead + R"(,"args":)" + nested(1'000'000) + "}", kKey);
  ASSERT_FALSE(far_too_deep);
  EXPECT_EQ(far_too_deep.error(), shell::kMessageTooDeep);
  // Without the key, the depth is never reached.
  EXPECT_EQ(shell::read_call_message(R"({"key":"x","args":)" + nested(1'000'000) + "}", kKey).error(),
            shell::kMessageRefused);

  const std::string fits = kHead + R"(,"args":")";
  // The 2 leaves room for the closing quote and brace, so prefix, filler and ending add up to
  // exactly the largest size allowed.
  std::string at_bound = fits + std::string(shell::kMaxMessageBytes - fits.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_bound.size(), shell::kMaxMessageBytes);
  EXPECT_TRUE(shell::read_call_message(at_bound, kKey));
  // The extra letter goes inside the string, so the message stays well-formed and only its size
  // can be the cause of the refusal.
  at_bound.insert(fits.size(), "x");
  EXPECT_EQ(shell::read_call_message(at_bound, kKey).error(), shell::kMessageTooLarge);
}

TEST(CallMessage, LargeMessagesAreReadInLinearTime) {
  std::string members;
  // The names are all distinct, which is the hard case for handling repeats: searching the earlier
  // members for each new one would take about 80 billion comparisons.
  for (int i = 0; i < 400'000; ++i) members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  const std::string message = kHead + ",\"args\":{" + members + "}}";
  std::optional<std::expected<shell::CallMessage, std::string_view>> call;
  // A quadratic reader takes hours for this; under a second here on a quiet machine, and the bound
  // is generous for a very busy one (18 s seen at load average 80).
  EXPECT_LT(seconds_for([&] { call = shell::read_call_message(message, kKey); }), 120.0);
  // The first test is that the timed work stored a result, the second that the result is a call
  // and not a refusal.
  ASSERT_TRUE(call && *call);
  const auto& args = std::get<Json>((*call)->body);
  ASSERT_EQ(args.size(), 400'000u);
  EXPECT_EQ(args.begin().key(), "m0");
  EXPECT_EQ(args.at("m399999"), 399'999);

  // A keyless message of the same size costs its first bytes only.
  const std::string keyless = "{\"args\":{" + members + "}}";
  EXPECT_LT(seconds_for([&] { EXPECT_FALSE(shell::read_call_message(keyless, kKey)); }), 5.0);
}

}  // namespace
