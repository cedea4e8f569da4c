// Helpers for the Windows tests: where the helper programs are, and temporary folders.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <filesystem>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace clw::test {

// The folder of the running test executable, where the helper programs are built.
inline std::filesystem::path own_folder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

inline std::filesystem::path test_child_path() { return own_folder() / L"test_child.exe"; }

// The peak working set of this process so far, in bytes (under Wine, the peak resident memory
// of the process that runs it), for tests that bound what the program may hold.
inline std::size_t peak_working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    throw std::runtime_error("GetProcessMemoryInfo failed");
  }
  return counters.PeakWorkingSetSize;
}

// A fresh folder that is removed with its contents at the end of the scope.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& name) {
    path_ = std::filesystem::temp_directory_path() /
            (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount64()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the recording explorer.exe beside the test program (fake_explorer.cpp) at a log file
// of its own for as long as it lives.
class ExplorerRecorder {
 public:
  ExplorerRecorder() { SetEnvironmentVariableW(L"CLW_FAKE_EXPLORER_LOG", log_.c_str()); }
  ~ExplorerRecorder() { SetEnvironmentVariableW(L"CLW_FAKE_EXPLORER_LOG", nullptr); }
  ExplorerRecorder(const ExplorerRecorder&) = delete;
  ExplorerRecorder& operator=(const ExplorerRecorder&) = delete;

  // Whether a start's command line ends with `suffix`, waiting up to thirty seconds for it
  // (nothing waits for explorer.exe, and a cold Wine starts slowly); the line is then taken, to
  // make room for the next start. On failure, shows the last line seen.
  ::testing::AssertionResult started_with_ending(const std::string& suffix) {
    using namespace std::chrono_literals;
    std::string line;
    for (int i = 0; i < 600; ++i) {
      if (std::filesystem::exists(log_)) {
        std::stringstream text;
        {
          std::ifstream file(log_);
          text << file.rdbuf();
        }
        line = text.str();
        if (line.ends_with(suffix)) {
          std::error_code ignored;
          std::filesystem::remove(log_, ignored);
          return ::testing::AssertionSuccess();
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return ::testing::AssertionFailure()
           << "last command line \"" << line << "\" does not end with \"" << suffix << "\"";
  }

 private:
  TempFolder folder_{L"clw-explorer"};
  std::filesystem::path log_ = folder_.path() / L"command-line.txt";
};

}  // namespace clw::test
