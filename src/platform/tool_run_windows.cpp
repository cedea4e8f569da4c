#include <array>
#include <system_error>
#include <thread>

#include "platform/process_start_windows.hpp"
#include "platform/tool_run.hpp"
#include "platform/wide_text_windows.hpp"

namespace clw::platform {
namespace {

using windows::UniqueHandle;

// Reads a blocking pipe until it ends or a read fails.
void read_all(const UniqueHandle& pipe, std::string& sink) {
  std::array<char, 65536> buffer;
  DWORD count = 0;
  while (ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr) &&
         count > 0) {
    sink.append(buffer.data(), count);
  }
}

int wait_for_exit(HANDLE process) {
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code)) {
    return -1;
  }
  return static_cast<int>(code);
}

}  // namespace

std::expected<ToolRunResult, std::string> run_tool(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const ToolRunOptions& options) {
  const auto stopper = options.stopper ? options.stopper : std::make_shared<ToolStopper>();
  const ToolRunRegistration registration(stopper);
  if (stopper->stopped()) return std::unexpected(std::string(tool_run_stopped));

  auto input = windows::open_empty_input();
  if (!input) return std::unexpected(windows::error_text(input.error()));
  auto out_pipe = windows::make_blocking_pipe();
  if (!out_pipe) return std::unexpected(windows::error_text(out_pipe.error()));
  auto err_pipe = windows::make_blocking_pipe();
  if (!err_pipe) return std::unexpected(windows::error_text(err_pipe.error()));

  const windows::StartRequest request{
      .program = program,
      .arguments = windows::ordinary_arguments(args),
      .creation_flags = DWORD{CREATE_SUSPENDED} | (options.hide_console ? DWORD{CREATE_NO_WINDOW} : DWORD{0}),
      .input = input->get(),
      .output = out_pipe->write_end.get(),
      .error = err_pipe->write_end.get(),
  };
  auto child = windows::start_process(request);
  if (!child) return std::unexpected(windows::error_text(child.error()));

  // Only the child may hold the write ends, or the reads below would never see the end.
  input->reset();
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  // Placed in its job while suspended, so that nothing it starts can escape the job; the job is
  // closed when the run ends, which ends what is left of it.
  const auto job = windows::run_in_own_job(*child, /*kill_on_close=*/true);
  if (!job) return std::unexpected(windows::error_text(job.error()));
  const HANDLE process = child->process.get();
  stopper->attach([job = job->get(), process] {
    if (!job || !TerminateJobObject(job, 1)) TerminateProcess(process, 1);
  });

  // Standard error on a second thread, so that a child filling one pipe never waits for a
  // parent that reads only the other.
  ToolRunResult result;
  std::thread error_reader;
  try {
    error_reader = std::thread([&] { read_all(err_pipe->read_end, result.err); });
  } catch (const std::system_error& error) {
    // Without a second reader the child could block forever on a full pipe: end it.
    stopper->detach();
    TerminateProcess(process, 1);
    return std::unexpected(std::string(error.what()));
  }
  read_all(out_pipe->read_end, result.out);
  error_reader.join();
  result.exit_code = wait_for_exit(process);
  // The handles stay open until here, so the stopper never reaches a process it no longer owns.
  stopper->detach();
  if (stopper->stopped()) return std::unexpected(std::string(tool_run_stopped));
  return result;
}

}  // namespace clw::platform
