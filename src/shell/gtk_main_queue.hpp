// The UI-thread queue on GLib's default main context: posts from any thread are kept in one FIFO
// that a single idle source drains in order, so events and answers reach the page in the order
// they were posted.
#pragma once

#include "shell/main_thread_queue.hpp"

#include <deque>
#include <mutex>
#include <thread>

namespace clw::shell {

class GtkMainQueue : public MainThreadQueue {
 public:
  GtkMainQueue();  // on the thread that runs the GTK main loop
  ~GtkMainQueue() override;

  void post(Task task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  // Once the window loop has ended, on the UI thread: drops what is queued, here. Tasks posted
  // later never run either; they are kept and dropped with the queue, since a task may hold
  // page objects, which must not be released on the thread that posted it.
  void shut_down();

 private:
  static int drain(void* self);

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  unsigned source_id_ = 0;  // the pending idle source, 0 when none
  bool closed_ = false;
};

}  // namespace clw::shell
