// Helpers for the Windows tests: where the helper programs are, and temporary folders.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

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

}  // namespace clw::test
