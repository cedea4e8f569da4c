// Helpers for the Windows tests: where the helper programs are, and temporary folders.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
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

  // The command line of the last start, waiting up to ten seconds for it (nothing waits for
  // explorer.exe); empty when none came. Taking it makes room for the next start.
  std::string take_command_line() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 200 && !std::filesystem::exists(log_); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    std::stringstream text;
    {
      std::ifstream file(log_);
      text << file.rdbuf();
    }
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
    return text.str();
  }

 private:
  TempFolder folder_{L"clw-explorer"};
  std::filesystem::path log_ = folder_.path() / L"command-line.txt";
};

}  // namespace clw::test
