/*
 * Starts threads through StackThread and checks from inside them that the requested stack size and
 * name took effect, and from outside that an impossible size is reported as an error without the
 * body ever running.
 */
#include "platform/stack_thread.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace clw::platform {
namespace {

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

std::wstring current_thread_description() {
  // Looked up at run time because older Windows versions do not export it; a direct import would
  // keep the whole test program from loading there.
  const auto get_description =
      reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get_description) return L"(no GetThreadDescription)";
  PWSTR description = nullptr;
  if (FAILED(get_description(GetCurrentThread(), &description))) return L"(failed)";
  std::wstring text = description;
  // The system allocated the string, and the caller has to free it.
  LocalFree(description);
  return text;
}

TEST(StackThread, RunsWithTheReservedStackAndItsName) {
  constexpr std::size_t eight_mebibytes = 8 * 1024 * 1024;
  ULONG_PTR low = 0, high = 0;
  std::wstring description;
  bool ran = false;
  {
    auto thread = StackThread::start(eight_mebibytes, "clipwarden context", [&] {
      GetCurrentThreadStackLimits(&low, &high);
      description = current_thread_description();
      ran = true;
    });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    // The body writes to this test's locals by reference, so they may be read only after the join.
    thread->join();
  }
  EXPECT_TRUE(ran);
  EXPECT_EQ(high - low, eight_mebibytes);
  EXPECT_EQ(description, L"clipwarden context");
}

TEST(StackThread, FailsWithTheSystemTextWhenTheStackCannotBeHad) {
  bool ran = false;
  // 2^46 bytes is 64 TiB.
  auto thread = StackThread::start(std::size_t{1} << 46, "too large", [&] { ran = true; });
  ASSERT_FALSE(thread.has_value());
  EXPECT_NE(thread.error().find("(os error "), std::string::npos) << thread.error();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace clw::platform
