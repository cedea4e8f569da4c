#include "shell/runtime_stop.hpp"

namespace clw::shell {

void stop_runtime(AppCore& core, GtkMainQueue& ui_queue) {
  // Here, on this thread: a task that still holds the application (a download waiting for its
  // child) must never be the one that ends the pool it runs on.
  core.stop_threads();
  ui_queue.shut_down();
}

}  // namespace clw::shell
