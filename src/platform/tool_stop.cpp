#include "platform/tool_stop.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace clw::platform {
namespace {

// Every run now running, for the program's exit.
struct RunningTools {
  std::mutex mutex;
  bool closed = false;  // the exit has begun
  std::vector<std::shared_ptr<ToolStopper>> stoppers;
};

RunningTools& running_tools() {
  static RunningTools tools;
  return tools;
}

}  // namespace

// The child is ended under the lock: detach() then waits for a stop under way, so that the run
// never reaps its child (and frees its id or handle) while another thread is about to end it.
void ToolStopper::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (end_child_) end_child_();
}

bool ToolStopper::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void ToolStopper::attach(EndChild end_child) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    end_child();
    return;
  }
  end_child_ = std::move(end_child);
}

void ToolStopper::detach() {
  std::lock_guard lock(mutex_);
  end_child_ = nullptr;
}

ToolRunRegistration::ToolRunRegistration(std::shared_ptr<ToolStopper> stopper) : stopper_(std::move(stopper)) {
  auto& tools = running_tools();
  std::unique_lock lock(tools.mutex);
  if (tools.closed) {
    lock.unlock();
    stopper_->stop();
    return;
  }
  tools.stoppers.push_back(stopper_);
}

ToolRunRegistration::~ToolRunRegistration() {
  auto& tools = running_tools();
  std::lock_guard lock(tools.mutex);
  std::erase(tools.stoppers, stopper_);
}

void stop_all_tool_runs() {
  std::vector<std::shared_ptr<ToolStopper>> stoppers;
  {
    auto& tools = running_tools();
    std::lock_guard lock(tools.mutex);
    tools.closed = true;
    stoppers = tools.stoppers;
  }
  for (const auto& stopper : stoppers) stopper->stop();
}

}  // namespace clw::platform
