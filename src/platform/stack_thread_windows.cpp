// A thread with its own stack size, given as a reservation (as the executable's header gives the
// main thread's), and a description that debuggers and crash reports show.
#include <windows.h>

#include "platform/process_start_windows.hpp"
#include "platform/stack_thread.hpp"
#include "platform/wide_text_windows.hpp"

namespace clw::platform {

struct StackThread::Impl {
  windows::UniqueHandle thread;
  bool joined = false;
  std::move_only_function<void()> work;
};

namespace {

DWORD WINAPI thread_main(void* data) {
  static_cast<StackThread::Impl*>(data)->work();
  return 0;
}

// SetThreadDescription exists from Windows 10 1607 on; older systems keep the thread unnamed.
void describe_thread(HANDLE thread, const std::string& name) {
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto set_description = reinterpret_cast<SetThreadDescriptionFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description) set_description(thread, windows::widen(name).c_str());
}

}  // namespace

std::expected<StackThread, std::string> StackThread::start(std::size_t stack_size,
                                                           const std::string& name,
                                                           std::move_only_function<void()> work) {
  auto impl = std::make_unique<Impl>();
  impl->work = std::move(work);
  // Started suspended, so that the thread carries its name from its first instruction.
  impl->thread = windows::UniqueHandle(
      CreateThread(nullptr, stack_size, thread_main, impl.get(),
                   CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!impl->thread.valid()) return std::unexpected(windows::error_text(GetLastError()));
  describe_thread(impl->thread.get(), name);
  if (ResumeThread(impl->thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = GetLastError();
    TerminateThread(impl->thread.get(), 1);  // it never ran, so nothing is left half done
    return std::unexpected(windows::error_text(error));
  }
  return StackThread(std::move(impl));
}

StackThread::StackThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StackThread::StackThread(StackThread&&) noexcept = default;
StackThread& StackThread::operator=(StackThread&&) noexcept = default;
StackThread::~StackThread() { join(); }

void StackThread::join() {
  if (!impl_ || impl_->joined) return;
  WaitForSingleObject(impl_->thread.get(), INFINITE);
  impl_->joined = true;
}

}  // namespace clw::platform
