#include "shell/app_handle.hpp"

namespace clw::shell {

namespace {
// Tool runs that may happen at once: an inspection, an update, the tool status and a file-manager
// request, each started by the user.
constexpr std::size_t kToolThreads = 4;
}  // namespace

AppCore::AppCore(std::shared_ptr<MainThreadQueue> main_thread_queue, std::size_t worker_threads)
    : main_thread(std::move(main_thread_queue)), pool(worker_threads), tool_threads(kToolThreads) {}

AppCore::~AppCore() {
  // Tasks still suspended (a download waiting for its child) are destroyed with the pool.
  pool.stop();
  pool.join();
  tool_threads.stop();
  tool_threads.join();
}

void AppHandle::emit(std::string event, nlohmann::ordered_json payload) const {
  emit_to(EventTarget{}, std::move(event), std::move(payload));
}

void AppHandle::emit_to(EventTarget target, std::string event, nlohmann::ordered_json payload) const {
  if (!target.reaches_page("main")) return;
  std::weak_ptr<AppCore> weak = core_;
  core_->main_thread->post([weak, event = std::move(event), payload = std::move(payload)] {
    if (auto core = weak.lock()) core->events.deliver(event, payload);
  });
}

std::function<void(const std::string&, const nlohmann::ordered_json&)> AppHandle::weak_emitter() const {
  return [weak = std::weak_ptr<AppCore>(core_)](const std::string& event, const nlohmann::ordered_json& payload) {
    if (auto core = weak.lock()) AppHandle(std::move(core)).emit(event, payload);
  };
}

void AppHandle::run_on_main_thread(MainThreadQueue::Task task) const {
  core_->main_thread->post(std::move(task));
}

bool AppHandle::on_main_thread() const { return core_->main_thread->on_main_thread(); }

}  // namespace clw::shell
