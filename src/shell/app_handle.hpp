// The running application as commands see it: its state store, its event facility and its
// asynchronous runtime. Copies are cheap and all reach the same application.
#pragma once

#include "shell/event_hub.hpp"
#include "shell/main_thread_queue.hpp"
#include "shell/state_store.hpp"

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace clw::shell {

// The commands that wait on a tool or D-Bus run on lanes by kind, so that a tool that hangs holds
// up only calls of its own kind: the tool status and the file manager never wait behind an
// inspection.
enum class ToolLane { inspection, update, status, files };
inline constexpr std::size_t kToolLanes = 4;

// What the handles share. Owned by the shell for the life of its run.
struct AppCore {
  AppCore(std::shared_ptr<MainThreadQueue> main_thread, std::size_t worker_threads);
  ~AppCore();
  // Tasks still suspended (a download waiting for its child) are destroyed with the pool; calls
  // still queued on a tool lane are dropped, which rejects them.
  void stop_threads();

  std::shared_ptr<MainThreadQueue> main_thread;
  asio::thread_pool pool;  // runs the asynchronous commands and the download tasks
  // Run the commands that wait on a tool or D-Bus, so that neither the UI thread nor the
  // runtime's workers (which download tasks need) are held meanwhile; one pool per ToolLane.
  std::array<std::unique_ptr<asio::thread_pool>, kToolLanes> tool_lanes;
  StateStore state;
  EventHub events;         // UI thread only
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Sends an event to every listener of the page. Callable from any thread; the events reach the
  // page on the UI thread in the order in which they were emitted. Fire-and-forget.
  void emit(std::string event, nlohmann::ordered_json payload) const;
  // Sends an event to the listeners that `target` reaches.
  void emit_to(EventTarget target, std::string event, nlohmann::ordered_json payload) const;
  // `emit` for long tasks (a download): it does not keep the application alive, and sends
  // nothing once the application has ended.
  std::function<void(const std::string& event, const nlohmann::ordered_json& payload)> weak_emitter() const;

  // Runs `task` on the UI thread, after everything posted there before it.
  void run_on_main_thread(MainThreadQueue::Task task) const;
  bool on_main_thread() const;

  template <class T>
  bool manage(T value) const {
    return core_->state.manage(std::move(value));
  }
  // The registered value of type T, or null (state is registered in setup, before any command).
  template <class T>
  T* try_state() const {
    return core_->state.try_get<T>();
  }

  asio::thread_pool::executor_type executor() const { return core_->pool.get_executor(); }
  asio::thread_pool::executor_type tool_executor(ToolLane lane) const {
    return core_->tool_lanes[static_cast<std::size_t>(lane)]->get_executor();
  }
  EventHub& events() const { return core_->events; }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace clw::shell
