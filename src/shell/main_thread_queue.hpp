// Work handed to the UI thread: tasks run one after the other in the order they were posted,
// whichever threads posted them. The GTK shell drains it from its main loop; tests drain it
// themselves.
#pragma once

#include <functional>

namespace clw::shell {

class MainThreadQueue {
 public:
  using Task = std::move_only_function<void()>;
  virtual ~MainThreadQueue() = default;
  // May be called from any thread. After shutdown, tasks are dropped.
  virtual void post(Task task) = 0;
  // True on the thread that runs the tasks.
  virtual bool on_main_thread() const = 0;
};

}  // namespace clw::shell
