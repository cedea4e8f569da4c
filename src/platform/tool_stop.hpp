// Stopping short tool runs from another thread: a newer inspection stops the one it replaces, and
// the program's exit stops every run, so that nothing ever waits on a tool that hangs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace clw::platform {

// Held by whoever may stop a run and by the run itself. While the run's child lives, the run
// attaches a way to end it, and everything it started, to the stopper.
class ToolStopper {
 public:
  using EndChild = std::function<void()>;

  // Ends the attached child at once; a run that has not started yet will not start. Any thread,
  // any number of times.
  void stop();
  bool stopped() const;

  // For the run: `end_child` is called at once when the stopper was already stopped, else by a
  // later stop() until detach(). Detach before the child is reaped, so that its process id (or
  // group) is never signalled once the system may give it to another process.
  void attach(EndChild end_child);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  EndChild end_child_;
};

// Keeps a run known to the program's exit for as long as it lives. A run that registers after
// the exit has begun finds its stopper stopped.
class ToolRunRegistration {
 public:
  explicit ToolRunRegistration(std::shared_ptr<ToolStopper> stopper);
  ~ToolRunRegistration();
  ToolRunRegistration(const ToolRunRegistration&) = delete;
  ToolRunRegistration& operator=(const ToolRunRegistration&) = delete;

 private:
  std::shared_ptr<ToolStopper> stopper_;
};

// At the program's exit: stops every tool run now running and every one that starts later.
void stop_all_tool_runs();

}  // namespace clw::platform
