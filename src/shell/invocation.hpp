// One call of a command by the page, as the shell hands it to a command handler: the name, the
// arguments, the responder that answers the page's pending promise, and the caller's context.
#pragma once

#include "shell/app_handle.hpp"
#include "shell/byte_budget.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace clw::shell {

// The arguments: normally the JSON object the page passed; raw bytes when it passed a byte buffer.
using InvokeBody = std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>>;

// The shell's error text for an argument that is missing or cannot be taken: names the command
// and the key and says what is wrong.
inline std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(problem);
}

// Answers one pending call exactly once, from any thread. A responder dropped without an answer
// rejects the call, so that the page's promise never hangs.
class Responder {
 public:
  using Sink = std::move_only_function<void(bool ok, nlohmann::ordered_json value)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      abandon();
      sink_ = std::move(other.sink_);
    }
    return *this;
  }
  ~Responder() { abandon(); }

  void resolve(nlohmann::ordered_json value) { answer(true, std::move(value)); }
  // The error value the page's promise rejects with; for this program always one string.
  void reject(nlohmann::ordered_json error) { answer(false, std::move(error)); }
  void respond(std::expected<nlohmann::ordered_json, std::string> result) {
    if (result) resolve(std::move(*result));
    else reject(std::move(result.error()));
  }
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, nlohmann::ordered_json value) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(ok, std::move(value));
  }
  void abandon() {
    if (sink_) reject("the command ended without an answer");
  }

  Sink sink_;
};

struct Invocation {
  // The channel's account of a large message, ended when the call is: declared first so that it
  // ends after the arguments read from the message are gone.
  std::optional<ByteLease> message_lease = std::nullopt;
  std::string command;
  InvokeBody body;
  Responder responder;
  AppHandle app;                     // the running application: state, events, runtime
  std::string window_label = "main";  // the calling window
};

}  // namespace clw::shell
