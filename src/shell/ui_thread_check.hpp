// The web engine's page objects (a message's pending reply, its script values) are not
// thread-safe: they are made and released on the UI thread. Releasing one anywhere else is a fault
// of the program. It is written to standard error, where the tests look for it, and the object is
// left unreleased: leaking it costs a few bytes, releasing it there could corrupt the engine's heap.
#pragma once

#include <cstddef>
#include <string_view>
#include <thread>

namespace clw::shell {

class UiThreadCheck {
 public:
  // On the thread that makes the object: the UI thread.
  UiThreadCheck() = default;

  // True on the thread that made the object; otherwise reports that `what` is being released on
  // another one and returns false.
  bool releasing_on_own_thread(std::string_view what) const;

 private:
  std::thread::id thread_ = std::this_thread::get_id();
};

// How many page objects this run released off the UI thread (each was reported).
std::size_t releases_off_ui_thread();

}  // namespace clw::shell
