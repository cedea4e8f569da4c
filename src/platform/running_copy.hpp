// One running copy of the program per data folder. Copies that share the folder share the page's
// local storage, where each keeps its own quest log in memory and writes it whole, so one copy's
// entries would vanish when the other writes. A later start therefore hands over to the copy that
// runs (which brings its window to the front) and ends; copies with separate data folders share
// nothing and run side by side.
//
// The running copy holds a lock on a file in the folder for its whole life (the system releases it
// when the process ends, however it ends) and answers later starts on a local socket named after
// the folder and the user. A copy that is ending stops answering first, so that a start meanwhile
// waits for the folder to be free rather than handing over to a window that is going.
#pragma once

#include "platform/posix_spawn_support.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace clw::platform {

// A later start waiting for the running copy's answer, as the running copy received it.
class LaterStart {
 public:
  explicit LaterStart(posix::UniqueFd connection) : connection_(std::move(connection)) {}
  // Readable once the start's request has arrived.
  int descriptor() const { return connection_.get(); }
  // The request, once it has arrived: the desktop's startup-notification id of the later start
  // (empty when it had none). Nothing when it has not arrived or is not a request.
  std::optional<std::string> read_request();
  // Tells the later start that the window was brought to the front, so that it can end.
  void answer_presented();

 private:
  posix::UniqueFd connection_;
};

// Held by the copy that runs for the folder.
class RunningCopy {
 public:
  RunningCopy(posix::UniqueFd lock, posix::UniqueFd listener)
      : lock_(std::move(lock)), listener_(std::move(listener)) {}
  // Readable when a later start is waiting; -1 when this copy does not answer (any more).
  int listener() const { return listener_.get(); }
  // The next later start of the same user that is waiting, if any; never blocks.
  std::optional<LaterStart> accept_later_start();
  // From now on later starts wait until this copy has ended (the lock stays until then).
  void stop_answering() { listener_.reset(); }

 private:
  posix::UniqueFd lock_;
  posix::UniqueFd listener_;
};

struct HandedOver {};

// Becomes the running copy for `folder` (created when missing), or hands over to the copy that
// runs: asks it to bring its window to the front, passing `startup_id`, and answers HandedOver
// once it has. While the running copy is ending, waits until it has ended and becomes the running
// copy. `name` tells programs apart; `bound` is the longest wait for a copy that runs but does not
// answer. An error text when the folder cannot be used or the bound passes.
std::expected<std::variant<RunningCopy, HandedOver>, std::string> claim_running_copy(
    const std::filesystem::path& folder, std::string_view name, std::string_view startup_id,
    std::chrono::milliseconds bound);

}  // namespace clw::platform
