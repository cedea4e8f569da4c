// Stands in for explorer.exe in the desktop-action tests; built as explorer.exe beside the test
// program, the first place a bare "explorer.exe" is looked for. It writes its whole command
// line, as UTF-8, to the file named by CLW_FAKE_EXPLORER_LOG, and does nothing else.
#include <windows.h>

#include <string>

#include "helper_program_text.hpp"

int wmain() {
  wchar_t log_path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"CLW_FAKE_EXPLORER_LOG", log_path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  const std::string line = clw::test::narrow(GetCommandLineW());
  // Written under another name first, so that a reader never sees half of it.
  const std::wstring partial = std::wstring(log_path) + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(partial.c_str(), log_path, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
