#include "shell/call_message.hpp"
#include "shell/message_text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace clw::shell;

const std::string kKey(64, 'a');
const std::string kCall = R"({"key":")" + kKey + R"(","cmd":"plugin:app|version"})";

// A string made by script in a context of its own, as the page's messages reach the program.
class MessageTextTest : public ::testing::Test {
 protected:
  MessageTextTest() : context_(jsc_context_new()) {}
  ~MessageTextTest() override { g_object_unref(context_); }

  // Takes the text of `script`'s string out in slices of `slice_units` and reads the call in it,
  // as the channel does.
  std::expected<CallMessage, std::string_view> read(const std::string& script, std::size_t slice_units = 1 << 20) {
    JSCValue* message = evaluate(script);
    const auto units = message_length(message);
    EXPECT_TRUE(units);
    MessageTextReader reader(*units);
    while (!reader.take_slice(message, slice_units)) {}
    g_object_unref(message);
    if (!reader.whole()) return std::unexpected(kMessageRefused);
    return read_call_message(reader.take_text(), kKey);
  }

  JSCValue* evaluate(const std::string& script) { return jsc_context_evaluate(context_, script.c_str(), -1); }

  static std::string quoted(const std::string& text) { return "'" + text + "'"; }

 private:
  JSCContext* context_;
};

TEST_F(MessageTextTest, ACallIsReadWithItsWholeLength) {
  auto call = read(quoted(kCall));
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:app|version");
}

// A C string ends at a NUL, and JavaScriptCore's conversion ends at a lone surrogate half: read
// that way, the valid call in front would be all there is.
TEST_F(MessageTextTest, AValidCallFollowedByANulOrALoneSurrogateIsRefused) {
  const std::string hidden_tails[] = {R"(\u0000)", R"(\u0000{"more":1})", R"(\uD800)", R"(\uDC00x)", R"(\uD800\u0000)"};
  for (const auto& tail : hidden_tails) {
    auto call = read(quoted(kCall) + " + '" + tail + "'");
    ASSERT_FALSE(call) << tail;
    EXPECT_EQ(call.error(), kMessageRefused) << tail;
    // The same in small slices, where the tail is a slice of its own.
    auto sliced = read(quoted(kCall) + " + '" + tail + "'", 16);
    ASSERT_FALSE(sliced) << tail;
  }
}

TEST_F(MessageTextTest, SlicesNeverSplitASurrogatePairAndMakeTheSameText) {
  // Arguments with characters of one, two, three and four UTF-8 bytes, the last a surrogate pair.
  const std::string args = R"(,"args":{"text":")" + std::string(40, 'x') + R"(\u00e9\u4e2d\uD83D\uDE00"}})";
  const std::string script = "'" + kCall.substr(0, kCall.size() - 1) + args + "'.repeat(1)";
  auto whole = read(script);
  ASSERT_TRUE(whole) << whole.error();
  const auto expected = std::get<nlohmann::ordered_json>(whole->body).dump();
  EXPECT_EQ(expected, "{\"text\":\"" + std::string(40, 'x') + "\u00e9\u4e2d\U0001F600\"}");
  // Every slice length, so that a slice ends at each unit of the pair in turn.
  for (std::size_t slice = 2; slice < 24; ++slice) {
    auto sliced = read(script, slice);
    ASSERT_TRUE(sliced) << "slices of " << slice << ": " << sliced.error();
    EXPECT_EQ(std::get<nlohmann::ordered_json>(sliced->body).dump(), expected) << "slices of " << slice;
  }
}

TEST_F(MessageTextTest, OnlyStringsHaveALength) {
  for (const char* script : {"({length: 5})", "[1, 2]", "7", "null"}) {
    JSCValue* value = evaluate(script);
    EXPECT_FALSE(message_length(value)) << script;
    g_object_unref(value);
  }
  JSCValue* empty = evaluate("''");
  EXPECT_EQ(message_length(empty), 0u);
  g_object_unref(empty);
}

TEST(Utf16Units, CountsTheUnitsOfEachCharacter) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("abc"), 3u);
  EXPECT_EQ(utf16_units(std::string("a\0b", 3)), 3u);
  EXPECT_EQ(utf16_units("\u00e9\u4e2d"), 2u);
  EXPECT_EQ(utf16_units("\U0001F600"), 2u);
}

}  // namespace
