// Stands in for yt-dlp in the download engine's tests. It writes its arguments, one per line
// (UTF-8), to args.txt, its working folder to cwd.txt and its process id to pid.txt beside
// itself, then acts out the download that its last argument (the link) names, in its working
// folder (where yt-dlp writes):
//   complete  announces "clip é.mp4", writes it, prints two progress lines (our template and
//             yt-dlp's own) and a merger line, and ends with code 0
//   fail      writes two error lines to stderr and ends with code 1
//   no-room   fails as a write that found the disk full: Python's words, the C runtime's ENOSPC text
//   ffmpeg-failed  fails as yt-dlp does when ffmpeg failed, without saying why
//   hang      announces "clip é.mp4", starts "clip é.mp4.part", starts a program of its own as
//             ffmpeg would be (itself, waiting; its process id in ffmpeg-pid.txt), prints one
//             progress line, then waits to be ended (at most a minute)
//   endless   writes 40 MB of "é" without a line feed inside an error line and inside a merger
//             line, each between two lines of its output, and ends with code 1
#include <windows.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "helper_program_text.hpp"

namespace {

using clw::test::narrow;

void write_to(DWORD stream, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  std::wstring own(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return own.substr(0, own.find_last_of(L'\\'));
}

void write_file(const std::wstring& path, const std::string& text) {
  if (FILE* file = _wfopen(path.c_str(), L"wb")) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
}

// Writes `count` bytes of "é" (two bytes each) without a line feed.
void write_endless(DWORD stream, std::size_t count) {
  std::string piece;
  while (piece.size() < 64 * 1024) piece += "\xC3\xA9";
  for (std::size_t written = 0; written < count; written += piece.size()) write_to(stream, piece);
}

// The folder it runs in.
std::wstring working_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

// Starts this program again as the stand-in for ffmpeg, which only waits.
void start_ffmpeg() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::wstring command_line = L"\"" + std::wstring(own) + L"\" ffmpeg";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(own, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    return;
  }
  write_file(own_folder() + L"\\ffmpeg-pid.txt", std::to_string(info.dwProcessId));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == L"ffmpeg") {
    Sleep(60'000);
    return 0;
  }
  std::string listed;
  for (const auto& arg : args) listed += narrow(arg) + "\n";
  write_file(own_folder() + L"\\args.txt", listed);
  write_file(own_folder() + L"\\pid.txt", std::to_string(GetCurrentProcessId()));
  write_file(own_folder() + L"\\cwd.txt", narrow(working_folder()));
  if (args.empty()) return 2;

  const std::wstring& link = args.back();
  const std::wstring file = working_folder() + L"\\clip \u00e9.mp4";
  if (link == L"complete") {
    write_to(STD_OUTPUT_HANDLE, "[download] Destination: " + narrow(file) + "\r\n");
    write_file(file, "video");
    write_to(STD_OUTPUT_HANDLE, "[PROGRESS]  45.3% |   1.50MiB/s | 00:05 | 10.00MiB | clip \xC3\xA9.mp4\r\n");
    write_to(STD_OUTPUT_HANDLE, "[download] 100.0% of 10.00MiB at 2.00MiB/s ETA 00:00\r\n");
    write_to(STD_OUTPUT_HANDLE, "[Merger] Merging formats into \"" + narrow(file) + "\"\r\n");
    return 0;
  }
  if (link == L"fail") {
    write_to(STD_ERROR_HANDLE, "ERROR: [youtube] x: Video unavailable\r\n\r\nERROR: second line\r\n");
    return 1;
  }
  if (link == L"no-room") {
    write_to(STD_ERROR_HANDLE, "ERROR: unable to download video data: [Errno 28] " + std::string(std::strerror(ENOSPC)) + "\r\n");
    return 1;
  }
  if (link == L"ffmpeg-failed") {
    write_to(STD_ERROR_HANDLE, "ERROR: Postprocessing: Conversion failed!\r\n");
    return 1;
  }
  if (link == L"endless") {
    constexpr std::size_t endless = 40'000'000;
    write_to(STD_OUTPUT_HANDLE, "[PROGRESS]  10.0% | 1KiB/s | 00:09 | 1MiB | first.mp4\r\n");
    write_to(STD_ERROR_HANDLE, "ERROR: before\r\n");
    write_endless(STD_ERROR_HANDLE, endless);
    write_to(STD_ERROR_HANDLE, "\r\nERROR: the end\r\n");
    write_to(STD_OUTPUT_HANDLE, "[Merger] Merging formats into \"/v/x");
    write_endless(STD_OUTPUT_HANDLE, endless);
    write_to(STD_OUTPUT_HANDLE, "\"\r\n[PROGRESS]  20.0% | 1KiB/s | 00:08 | 1MiB | second.mp4\r\n");
    return 1;
  }
  if (link == L"hang") {
    write_to(STD_OUTPUT_HANDLE, "[download] Destination: " + narrow(file) + "\r\n");
    write_file(file + L".part", "partial");
    start_ffmpeg();
    write_to(STD_OUTPUT_HANDLE, "[PROGRESS]   5.0% | 1.00MiB/s | NA | 10.00MiB | clip \xC3\xA9.mp4\r\n");
    Sleep(60'000);
    return 0;
  }
  return 3;
}
