/*
 * Tells a caller whether it runs on the check's own thread, and logs and counts each release that
 * does not.
 */
#include "shell/ui_thread_check.hpp"

#include <atomic>
#include <cstdio>
#include <string>

namespace clw::shell {

namespace {

// Atomic, since several off-thread releases may count at once.
std::atomic<std::size_t> off_thread_releases{0};

}  // namespace

bool UiThreadCheck::releasing_on_own_thread(std::string_view what) const {
  if (std::this_thread::get_id() == thread_) return true;
  ++off_thread_releases;
  std::fprintf(stderr, "Clipwarden: %s was released off the UI thread\n", std::string(what).c_str());
  return false;
}

std::size_t releases_off_ui_thread() { return off_thread_releases.load(); }

}  // namespace clw::shell
