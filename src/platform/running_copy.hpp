// One running copy of the program per data folder. Copies that share the folder share the page's
// local storage, where each keeps its own quest log in memory and writes it whole, so one copy's
// entries would vanish when the other writes. A later start therefore hands over to the copy that
// runs (which brings its window to the front) and ends; copies with separate data folders share
// nothing and run side by side.
//
// The running copy holds a lock on a file in the folder for its whole life (the system releases it
// when the process ends, however it ends) and answers later starts on a local socket named after
// the folder and the user. A copy that is ending stops answering first, so that a start meanwhile
// waits for the folder to be free rather than handing over to a window that is going. Where the
// folder cannot be written (read-only, or a full disk), the lock is taken on a lock file that is
// already there, opened for reading; without one, the socket's name alone, which only one process
// can hold, keeps the copy single, except while a copy ends. Neither is a reason not to run.
#pragma once

#include "platform/posix_spawn_support.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace clw::platform {

// What a later start asks of the running copy.
struct StartRequest {
  std::string startup_id;  // the desktop's startup-notification id; empty when it had none
  std::string display;     // the display the start would open its window on (display_of_this_start)
};

// A later start waiting for the running copy's answer, as the running copy received it.
class LaterStart {
 public:
  explicit LaterStart(posix::UniqueFd connection) : connection_(std::move(connection)) {}
  // Readable once the start's request has arrived.
  int descriptor() const { return connection_.get(); }
  // The request, once it has arrived. Nothing when it has not arrived or is not a request.
  std::optional<StartRequest> read_request();
  // Tells the later start that the window was brought to the front, so that it can end.
  void answer_presented();
  // Tells the later start that the window is on `display`, not on the start's, and stays there.
  void answer_other_display(std::string_view display);

 private:
  posix::UniqueFd connection_;
};

// Held by the copy that runs for the folder.
class RunningCopy {
 public:
  RunningCopy(posix::UniqueFd lock, posix::UniqueFd listener, std::string shortfall = {})
      : lock_(std::move(lock)), listener_(std::move(listener)), shortfall_(std::move(shortfall)) {}
  // Readable when a later start is waiting; -1 when this copy does not answer (any more).
  int listener() const { return listener_.get(); }
  // What keeps later starts from finding this copy in some case, and why; empty when nothing does.
  const std::string& shortfall() const { return shortfall_; }
  // The next later start of the same user that is waiting, if any; never blocks.
  std::optional<LaterStart> accept_later_start();
  // From now on later starts wait until this copy has ended (the lock stays until then).
  void stop_answering() { listener_.reset(); }

 private:
  posix::UniqueFd lock_;
  posix::UniqueFd listener_;
  std::string shortfall_;
};

struct HandedOver {};

// The running copy's window is on another display than the later start's, and stays there.
struct OnOtherDisplay {
  std::string display;
};

// Why the running copy has not brought its window to the front yet.
struct NoAnswer {
  enum class Cause {
    stopped,  // its process is stopped (SIGSTOP, a debugger): nothing comes until it runs again
    busy,     // it runs but has not answered: starting on a busy machine, or hung
    ending,   // it no longer answers and has not ended yet
  };
  Cause cause;
  int pid = 0;  // the running copy's process; 0 when not known (ending)
};

using Claim = std::variant<RunningCopy, HandedOver, OnOtherDisplay>;

// Becomes the running copy for `folder` (created when missing), or hands over to the copy that
// runs: asks it to bring its window to the front with `request`, and answers HandedOver once it
// has, or OnOtherDisplay when its window is elsewhere. While the running copy is ending, waits
// until it has ended and becomes the running copy. `name` tells programs apart. While the running
// copy does not answer, waits on; calls `no_answer` once, when `patience` has passed, or at once
// when the copy is stopped. An error when `stop` is requested before the wait has ended.
std::expected<Claim, std::string> claim_running_copy(const std::filesystem::path& folder, std::string_view name,
                                                     const StartRequest& request, std::chrono::milliseconds patience,
                                                     const std::function<void(const NoAnswer&)>& no_answer,
                                                     std::stop_token stop);

// The display this process would open its window on, from its environment: the Wayland display
// where GDK would try Wayland first and one is named, else the X display; empty for none.
std::string display_of_this_start();

// Whether two display names name one display: X11's ":0", ":0.0" and "unix:0" do.
bool same_display(std::string_view one, std::string_view other);

}  // namespace clw::platform
