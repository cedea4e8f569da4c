/*
 * Runs a callable on a pthread of the requested stack size. The new thread reads its name and work
 * from a heap-allocated Impl, which the StackThread owns and keeps until its destructor has
 * joined.
 */
#include "platform/stack_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace clw::platform {

struct StackThread::Impl {
  pthread_t thread{};
  bool joined = false;
  std::string name;
  std::move_only_function<void()> work;
};

namespace {

void* thread_main(void* data) {
  auto* impl = static_cast<StackThread::Impl*>(data);
  // Named by the thread itself before its work, so the work always runs under its name.
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), impl->name.substr(0, 15).c_str());
  // An exception that escapes the work ends the whole process through std::terminate.
  impl->work();
  return nullptr;
}

}  // namespace

std::expected<StackThread, std::string> StackThread::start(std::size_t stack_size, const std::string& name,
                                                           std::move_only_function<void()> work) {
  auto impl = std::make_unique<Impl>();
  impl->name = name;
  impl->work = std::move(work);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  // The thread gets the Impl's raw address, which stays the same when the unique_ptr or the
  // StackThread is moved. Pthread calls return their error instead of setting errno.
  if (error == 0) error = pthread_create(&impl->thread, &attributes, thread_main, impl.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  return StackThread(std::move(impl));
}

StackThread::StackThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StackThread::StackThread(StackThread&&) noexcept = default;
StackThread& StackThread::operator=(StackThread&&) noexcept = default;
StackThread::~StackThread() { join(); }

void StackThread::join() {
  // A moved-from object has no Impl, and joining a pthread twice is undefined.
  if (!impl_ || impl_->joined) return;
  pthread_join(impl_->thread, nullptr);
  impl_->joined = true;
}

}  // namespace clw::platform
