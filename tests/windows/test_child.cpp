// A console program for the process tests. Its first argument is a command:
//   args                 write each further argument (UTF-8) followed by a line feed, on stdout
//   out TEXT err TEXT... write TEXT to stdout or stderr (several pairs, in order); then "exit N"
//                        ends with code N
//   flood N              write N bytes to stderr and then N bytes to stdout
//   stdin                write "eof" on stdout when standard input ends at once
//   spawn FILE           start "test_child wait FILE", then wait
//   wait [FILE]          once running, write "waiting" on stdout (and its process id to FILE),
//                        then sleep until ended (at most a minute)
//   --version            write a version line, as yt-dlp does
//   handle N             write "open" when handle value N is open in this process, else "closed"
// A test ends a waiting child only once it has said that it runs: under Wine, a child ended while
// it is still starting can leave its console host behind, which keeps the Wine server running.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "helper_program_text.hpp"

namespace {

using clw::test::narrow;

void write_to(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Writes our process id to `pid_file` at once: written beside it, then renamed into place.
bool announce_pid(const std::wstring& pid_file) {
  const std::wstring partial = pid_file + L".partial";
  FILE* file = _wfopen(partial.c_str(), L"w");
  if (!file) return false;
  std::fprintf(file, "%lu", GetCurrentProcessId());
  std::fclose(file);
  return MoveFileExW(partial.c_str(), pid_file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int wait_until_ended(HANDLE out, const wchar_t* pid_file) {
  write_to(out, "waiting\n");
  if (pid_file && !announce_pid(pid_file)) return 4;
  Sleep(60'000);
  return 0;
}

int spawn_grandchild(const wchar_t* pid_file) {
  wchar_t own_path[MAX_PATH];
  GetModuleFileNameW(nullptr, own_path, MAX_PATH);
  std::wstring command_line =
      L"\"" + std::wstring(own_path) + L"\" wait \"" + std::wstring(pid_file) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(own_path, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return 3;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  Sleep(60'000);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (argc < 2) return 100;
  const std::wstring command = argv[1];
  if (command == L"args") {
    for (int i = 2; i < argc; ++i) write_to(out, narrow(argv[i]) + "\n");
    return 0;
  }
  if (command == L"flood" && argc == 3) {
    const std::string block(std::wcstoul(argv[2], nullptr, 10), 'x');
    write_to(err, block);
    write_to(out, block);
    return 0;
  }
  if (command == L"stdin") {
    char byte;
    DWORD count = 0;
    const BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr);
    write_to(out, (!ok || count == 0) ? "eof" : "data");
    return 0;
  }
  if (command == L"spawn" && argc == 3) return spawn_grandchild(argv[2]);
  if (command == L"handle" && argc == 3) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
    DWORD flags = 0;
    write_to(out,
             GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "open" : "closed");
    return 0;
  }
  if (command == L"--version") {
    write_to(out, "2099.12.31\r\n");
    return 0;
  }
  if (command == L"wait" && argc <= 3) return wait_until_ended(out, argc == 3 ? argv[2] : nullptr);
  int code = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring key = argv[i];
    if (key == L"out")
      write_to(out, narrow(argv[i + 1]));
    else if (key == L"err")
      write_to(err, narrow(argv[i + 1]));
    else if (key == L"exit")
      code = std::wcstol(argv[i + 1], nullptr, 10);
    else
      return 101;
  }
  return code;
}
