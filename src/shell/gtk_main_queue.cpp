#include "shell/gtk_main_queue.hpp"

#include <glib.h>

namespace clw::shell {

GtkMainQueue::GtkMainQueue() : main_thread_(std::this_thread::get_id()) {}

GtkMainQueue::~GtkMainQueue() { shut_down(); }

void GtkMainQueue::post(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (source_id_ == 0 && !closed_)
    source_id_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkMainQueue::drain, this, nullptr);
}

int GtkMainQueue::drain(void* data) {
  auto* self = static_cast<GtkMainQueue*>(data);
  std::deque<Task> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->tasks_);
    self->source_id_ = 0;  // later posts schedule a new run, after this batch
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void GtkMainQueue::shut_down() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (source_id_ != 0) g_source_remove(source_id_);
    source_id_ = 0;
    dropped.swap(tasks_);
  }
  // Dropped outside the lock: a task's end may post again.
}

}  // namespace clw::shell
