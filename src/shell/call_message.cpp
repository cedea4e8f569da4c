/*
 * Turns the text of one message into a CallMessage or a reason for refusal. read_call_message
 * checks size and NUL bytes, then the SAX parser drives EnvelopeReader, whose stage decides which
 * event may come next; an event that does not fit returns false and ends the parse. Only the
 * argument value is built into a tree, by a JsonTreeBuilder. The key is compared before the
 * command and arguments are read, so a message with a wrong key costs no tree.
 */
#include "shell/call_message.hpp"

#include "shell/json_tree_builder.hpp"

#include <optional>

namespace clw::shell {

namespace {

using Json = nlohmann::ordered_json;

// Goes through all bytes even after a mismatch, so the time taken does not show how much of the
// key was right. Only a wrong length returns early.
bool same_key(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

// Parser events of the whole message. The envelope's shape is fixed: "key", then "cmd", then at
// most one of "args" and "raw"; anything else stops the parser at once.
class EnvelopeReader {
 public:
  explicit EnvelopeReader(std::string_view channel_key) : channel_key_(channel_key) {}

  bool null() { return forward([](auto& b) { return b.null(); }); }
  bool boolean(bool v) { return forward([v](auto& b) { return b.boolean(v); }); }
  bool number_integer(std::int64_t v) { return forward([v](auto& b) { return b.number_integer(v); }); }
  bool number_unsigned(std::uint64_t v) { return forward([v](auto& b) { return b.number_unsigned(v); }); }
  bool number_float(double v, const std::string& s) { return forward([&](auto& b) { return b.number_float(v, s); }); }
  bool binary(Json::binary_t& v) { return forward([&](auto& b) { return b.binary(v); }); }
  bool start_array(std::size_t n) { return forward([n](auto& b) { return b.start_array(n); }); }
  bool end_array() { return forward([](auto& b) { return b.end_array(); }); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool start_object(std::size_t n) {
    if (stage_ == Stage::before) return advance(Stage::key_name);
    return forward([n](auto& b) { return b.start_object(n); });
  }
  bool end_object() {
    // Reached both after "cmd" and after the one value, so a call without arguments is valid.
    // Closing braces inside the value arrive in stage member_value and go to the builder.
    if (stage_ == Stage::member_name) return advance(Stage::after);
    return forward([](auto& b) { return b.end_object(); });
  }
  bool key(std::string& name) {
    switch (stage_) {
      case Stage::key_name: return name == "key" && advance(Stage::key_value);
      case Stage::cmd_name: return name == "cmd" && advance(Stage::cmd_value);
      case Stage::member_name:
        // The stage comes back to member_name after the value, so `member_` is what stops a second
        // one.
        if (member_ || (name != "args" && name != "raw")) return false;
        member_ = name;
        // The envelope's own object takes up one of the allowed levels.
        value_.emplace(kMaxMessageDepth - 1);
        return advance(Stage::member_value);
      default: return forward([&](auto& b) { return b.key(name); });
    }
  }
  bool string(std::string& text) {
    switch (stage_) {
      case Stage::key_value: return same_key(text, channel_key_) && advance(Stage::cmd_name);
      case Stage::cmd_value:
        command_ = std::move(text);
        return advance(Stage::member_name);
      default: return forward([&](auto& b) { return b.string(text); });
    }
  }

  bool complete() const { return stage_ == Stage::after; }
  bool too_deep() const { return value_ && value_->too_deep(); }

  // Moves the contents out, so it may be called once, after a complete parse. Without a member the
  // body stays an empty object.
  CallMessage take() {
    CallMessage call{std::move(command_), Json::object()};
    if (member_ == "raw") call.body = bytes_of(args_);
    else if (member_) call.body = std::move(args_);
    return call;
  }

 private:
  // {"key":"k","cmd":"c","args":[1]} runs through all stages in order up to member_value, returns
  // to member_name when the array closes, and reaches `after` with the last brace.
  enum class Stage { before, key_name, key_value, cmd_name, cmd_value, member_name, member_value, after };

  bool advance(Stage next) {
    stage_ = next;
    return true;
  }

  // An event inside the "args" or "raw" value goes to its builder; anywhere else it is refused.
  template <class Event>
  bool forward(Event event) {
    // The stage is tested first because `value_` is empty until a member name has been read.
    if (stage_ != Stage::member_value || !event(*value_)) return false;
    if (value_->complete()) {
      args_ = value_->take();
      stage_ = Stage::member_name;
    }
    return true;
  }

  // The bridge sends a byte buffer as an array of numbers 0..255.
  static std::vector<std::uint8_t> bytes_of(const Json& numbers) {
    std::vector<std::uint8_t> bytes;
    if (!numbers.is_array()) return bytes;
    bytes.reserve(numbers.size());
    // Each element yields one byte, so positions are kept: [1,"x",3] becomes 1, 0, 3.
    for (const auto& n : numbers) bytes.push_back(n.is_number_unsigned() ? n.get<std::uint8_t>() : 0);
    return bytes;
  }

  std::string_view channel_key_;
  Stage stage_ = Stage::before;
  std::string command_;
  std::optional<std::string> member_;
  std::optional<JsonTreeBuilder> value_;
  Json args_;
};

}  // namespace

std::expected<CallMessage, std::string_view> read_call_message(std::string_view text, std::string_view channel_key) {
  if (text.size() > kMaxMessageBytes) return std::unexpected(kMessageTooLarge);
  // JSON holds no raw NUL, and the parser would take one for the end of its input: a valid call
  // could then hide whatever follows it.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(kMessageRefused);
  EnvelopeReader reader(channel_key);
  const bool read = Json::sax_parse(text.begin(), text.end(), &reader);
  // Asked before the general check, which would otherwise hide the more precise reason.
  if (reader.too_deep()) return std::unexpected(kMessageTooDeep);
  if (!read || !reader.complete()) return std::unexpected(kMessageRefused);
  return reader.take();
}

}  // namespace clw::shell
