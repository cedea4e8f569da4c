#include "shell/app_handle.hpp"

namespace clw::shell {

namespace {

// Threads per lane. Updates have one: an update never runs beside another, a second one waits
// for the first. An inspection replaced by a newer one is stopped, so two are plenty for it.
constexpr std::array<std::size_t, kToolLanes> kLaneThreads = {
    2,  // inspection
    1,  // update
    2,  // status
    2,  // files
};

}  // namespace

AppCore::AppCore(std::shared_ptr<MainThreadQueue> main_thread_queue, std::size_t worker_threads)
    : main_thread(std::move(main_thread_queue)), pool(worker_threads) {
  for (std::size_t lane = 0; lane < kToolLanes; ++lane)
    tool_lanes[lane] = std::make_unique<asio::thread_pool>(kLaneThreads[lane]);
}

AppCore::~AppCore() { stop_threads(); }

void AppCore::stop_threads() {
  pool.stop();
  pool.join();
  for (auto& lane : tool_lanes) {
    lane->stop();
    lane->join();
  }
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
