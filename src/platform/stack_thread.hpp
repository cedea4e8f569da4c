// A thread with a stack of a chosen size and a name that states its job.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace clw::platform {

class StackThread {
 public:
  // Starts `work` on a new thread. Fails with the system's error text when the thread cannot be
  // created (a stack of that size not available, for one).
  static std::expected<StackThread, std::string> start(std::size_t stack_size, const std::string& name,
                                                       std::move_only_function<void()> work);
  StackThread(StackThread&&) noexcept;
  StackThread& operator=(StackThread&&) noexcept;
  ~StackThread();  // joins when not joined yet

  void join();

  struct Impl;

 private:
  explicit StackThread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace clw::platform
