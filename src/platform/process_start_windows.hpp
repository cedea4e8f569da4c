// Pieces shared by the Windows child-process code: owned handles, the system's error texts, the
// search for a program given by its bare name, pipes, and one CreateProcessW call that lets the
// child inherit its three standard handles and nothing else. Internal to src/platform.
#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/command_line_windows.hpp"

namespace clw::platform::windows {

// A handle that is closed when its owner goes away. Holds null for "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr);

 private:
  HANDLE handle_ = nullptr;
};

// The system's description of a Windows error code, with the code: "Access is denied. (os error
// 5)".
std::string error_text(DWORD error);

// The full path of our own executable; empty when the system cannot tell.
std::filesystem::path own_executable_path();

// Where a program named without a folder is found: as name.exe (when the name has no extension)
// in the folder of our own executable, then the system folder, then the Windows folder, then
// the folders of PATH. The working folder is not searched. A name with a folder is unchanged.
std::expected<std::filesystem::path, DWORD> resolve_program(const std::filesystem::path& program);

struct PipeEnds {
  UniqueHandle read_end;   // ours, never inherited
  UniqueHandle write_end;  // the child's, inheritable
};

// The size of each pipe's buffer, and so what one read can take at most.
inline constexpr DWORD pipe_buffer_size = 64 * 1024;

// An anonymous pipe for blocking reads. A Windows error code on failure.
std::expected<PipeEnds, DWORD> make_blocking_pipe();
// A pipe whose read end is opened for overlapped reads (an asynchronous stream).
std::expected<PipeEnds, DWORD> make_overlapped_pipe();

// The NUL device opened for reading as an inheritable handle: an empty standard input.
std::expected<UniqueHandle, DWORD> open_empty_input();
// Our own standard input as an inheritable duplicate; none when we have no standard input.
UniqueHandle inherit_own_input();

struct StartRequest {
  std::filesystem::path program;
  std::vector<CommandLinePiece> arguments;
  DWORD creation_flags = 0;
  // The child's standard handles; all null means the child gets none of ours.
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  // The child's working folder; empty: ours.
  std::filesystem::path working_folder{};
};

struct StartedProcess {
  UniqueHandle process;
  UniqueHandle thread;
  DWORD id = 0;
};

// Starts the program with our environment, in the request's working folder. Only the given standard handles
// are inherited, so children started at the same time from other threads never hold each
// other's pipe ends open. A Windows error code on failure.
std::expected<StartedProcess, DWORD> start_process(const StartRequest& request);

// Puts a child started with CREATE_SUSPENDED into a job of its own, so that terminating the job
// also reaches what the child starts, then lets the child run. With `kill_on_close`, closing the
// job (also when our process dies) ends whatever is left in it. The job is none when the system
// refuses it (a job we run in may forbid it): the child then runs alone. When the child cannot be
// resumed it is terminated and the Windows error code is returned.
std::expected<UniqueHandle, DWORD> run_in_own_job(StartedProcess& child, bool kill_on_close);

}  // namespace clw::platform::windows
