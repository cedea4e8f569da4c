// The page's call as the bridge writes it: {"key":"<this run's key>","cmd":"<name>","args":<value>},
// or "raw":[bytes] in place of "args" for a byte buffer. The key and the name come first and are
// checked as soon as they are read, so a message without this run's key costs no more than its
// first bytes; the arguments are read only after that, in linear time and to a bounded depth.
#pragma once

#include "shell/invocation.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace clw::shell {

inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 512;  // the envelope counts as the first level

// The bridge sends a longer message in pieces of this many UTF-16 units; every piece but the last
// begins with the mark U+0001, which no message of its own begins with.
inline constexpr std::size_t kMessagePieceUnits = 1024 * 1024;
inline constexpr char16_t kMessagePieceMark = u'\u0001';

// Every answer reaches the page as the text of a refused promise that begins with this mark. A
// reply value would have to belong to the script context that WebKit keeps for replies at the
// moment of the answer, which it replaces after ten seconds without messages; the program cannot
// reach that context, and a value of another one corrupts the engine's heap. A text needs none.
inline constexpr char16_t kAnswerMark = u'\u0002';

inline constexpr std::string_view kMessageRefused = "the command channel refused the message";
inline constexpr std::string_view kMessageTooLarge = "the command channel refused the message: it is larger than 16 MiB";
inline constexpr std::string_view kPageUnloaded = "the page was unloaded before the message was sent";
inline constexpr std::string_view kMessageTooDeep =
    "the command channel refused the message: it is nested deeper than 512 levels";

struct CallMessage {
  std::string command;
  InvokeBody body;
};

// The call in `text` when it carries `channel_key`; otherwise the refusal text for the page.
std::expected<CallMessage, std::string_view> read_call_message(std::string_view text, std::string_view channel_key);

}  // namespace clw::shell
