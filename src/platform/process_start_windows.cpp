/*
 * Starts child processes on Windows and builds the pipes and input handles they use.
 * start_process() turns a request into a full program path, a command line and a list of the
 * handles the child may inherit, then calls CreateProcessW. A child created suspended goes on to
 * run_in_own_job(), which places it in a job before letting it run. The handles meant for the
 * child are created inheritable, while the read ends of the pipes are not. Failures come back as
 * Windows error codes.
 */
#include "platform/process_start_windows.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/utf8.hpp"
#include "platform/wide_text_windows.hpp"

namespace clw::platform::windows {
namespace {

namespace fs = std::filesystem;

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

bool is_file(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Both getters return the length without the terminator, or the size needed when the buffer is too
// small, so a length above MAX_PATH means nothing usable was written. An empty path stands for
// failure.
template <typename Getter>
fs::path system_folder(Getter getter) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = getter(buffer, MAX_PATH + 1);
  return length == 0 || length > MAX_PATH ? fs::path() : fs::path(std::wstring(buffer, length));
}

std::vector<fs::path> search_path_folders() {
  std::vector<fs::path> folders;
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return folders;
  // The first call counts the terminating null and the second does not, so the resize drops it.
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(L"PATH", value.data(), size));
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(L';', start);
    if (end == std::wstring::npos) end = value.size();
    std::wstring entry = value.substr(start, end - start);
    std::erase(entry, L'"');  // entries may be quoted
    // Empty entries are left out: "C:\a;;C:\b" gives two folders.
    if (!entry.empty()) folders.emplace_back(entry);
    start = end + 1;
  }
  return folders;
}

// CreateProcessW reads the command line up to its first null, so a null inside an argument would
// silently drop everything after it.
bool has_nul(const std::vector<CommandLinePiece>& pieces) {
  for (const CommandLinePiece& piece : pieces) {
    if (piece.text.find('\0') != std::string::npos) return true;
  }
  return false;
}

// The attribute list that limits inheritance to `handles`.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // Null when there is nothing to inherit; an error code when the list cannot be built.
  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, DWORD> build() {
    if (handles_.empty()) return nullptr;
    SIZE_T size = 0;
    // This call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
      return std::unexpected(GetLastError());
    // Set only once the list is initialized, so the destructor does not delete raw storage.
    list_ = list;
    // The list keeps a pointer to the handle array instead of a copy, so this object must outlive
    // the CreateProcessW call.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return std::unexpected(GetLastError());
    }
    return list;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The distinct, non-null handles among the three standard ones.
std::vector<HANDLE> distinct_handles(const StartRequest& request) {
  std::vector<HANDLE> handles;
  for (HANDLE handle : {request.input, request.output, request.error}) {
    // When output and error share one pipe, its handle is listed once.
    if (handle && std::find(handles.begin(), handles.end(), handle) == handles.end()) {
      handles.push_back(handle);
    }
  }
  return handles;
}

}  // namespace

void UniqueHandle::reset(HANDLE handle) {
  if (handle_) CloseHandle(handle_);
  handle_ = handle;
}

std::string error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, hence LocalFree below. Inserts are ignored because no
  // arguments are passed for placeholders such as %1.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length ? narrow(std::wstring_view(buffer, length)) : std::string();
  if (buffer) LocalFree(buffer);
  text = std::string(utf8::trim(text));
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(error) + ")";
}

fs::path own_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A path that fits gives a length below the buffer size; a truncated one gives exactly the
    // buffer size. With 260 units, 259 is complete and 260 leads to a retry with 520.
    if (length < buffer.size()) return fs::path(buffer.substr(0, length));
    buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
  }
}

std::expected<fs::path, DWORD> resolve_program(const fs::path& program) {
  // Only a bare name is searched for; "bin\tool.exe" goes through unchanged, without a check that
  // it exists.
  if (program.has_parent_path() || program.has_root_name() || program.empty()) return program;
  fs::path file_name = program;
  if (!file_name.has_extension()) file_name += L".exe";

  // The order decides which of several equally named programs runs: our own folder first, PATH
  // last. The current folder is not added.
  std::vector<fs::path> folders{own_executable_path().parent_path(),
                                system_folder(GetSystemDirectoryW),
                                system_folder(GetWindowsDirectoryW)};
  for (fs::path& folder : search_path_folders()) folders.push_back(std::move(folder));
  for (const fs::path& folder : folders) {
    // A failed lookup leaves an empty folder, and joining it would yield a bare name resolved
    // against the current folder.
    if (folder.empty()) continue;
    fs::path candidate = folder / file_name;
    if (is_file(candidate)) return candidate;
  }
  return std::unexpected(DWORD{ERROR_FILE_NOT_FOUND});
}

std::expected<PipeEnds, DWORD> make_blocking_pipe() {
  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES attributes = inheritable();
  if (!CreatePipe(&read_end, &write_end, &attributes, pipe_buffer_size)) {
    return std::unexpected(GetLastError());
  }
  PipeEnds ends{UniqueHandle(read_end), UniqueHandle(write_end)};
  // CreatePipe made both ends inheritable; ours must not reach a child. The reader sees the end of
  // the stream only after every copy of the write end is closed, including the one returned here.
  if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0))
    return std::unexpected(GetLastError());
  return ends;
}

std::expected<PipeEnds, DWORD> make_overlapped_pipe() {
  // Anonymous pipes cannot do overlapped reads, so this is a named pipe with a name of its own.
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\clipwarden-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial.fetch_add(1)) + L"-" +
                            std::to_wstring(GetTickCount64());
  // The process id, serial number and tick count keep names apart, and
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name already exists. Without security
  // attributes this end is not inheritable.
  UniqueHandle read_end(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      pipe_buffer_size, pipe_buffer_size, 0, nullptr));
  if (!read_end.valid()) return std::unexpected(GetLastError());
  SECURITY_ATTRIBUTES attributes = inheritable();
  // Opening the name connects to the single instance allowed. This end is inheritable and
  // synchronous, so a child can use it as ordinary output.
  UniqueHandle write_end(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write_end.valid()) return std::unexpected(GetLastError());
  return PipeEnds{std::move(read_end), std::move(write_end)};
}

std::expected<UniqueHandle, DWORD> open_empty_input() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  // Reading from NUL reports end of file at once, so a child does not wait for input.
  UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!input.valid()) return std::unexpected(GetLastError());
  return input;
}

UniqueHandle inherit_own_input() {
  const HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  // The inheritable copy leaves our own handle's settings alone and can be closed without closing
  // our input. An empty result means there is no input to pass on.
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return UniqueHandle(copy);
}

std::expected<StartedProcess, DWORD> start_process(const StartRequest& request) {
  if (has_nul(request.arguments)) return std::unexpected(DWORD{ERROR_BAD_ARGUMENTS});
  auto program = resolve_program(request.program);
  if (!program) return std::unexpected(program.error());

  // The resolved path is also the first word of the command line. The text must be a writable
  // buffer, since CreateProcessW may modify it.
  std::wstring command_line = widen(build_command_line(path_to_text(*program), request.arguments));

  InheritedHandles inherited(distinct_handles(request));
  auto attribute_list = inherited.build();
  if (!attribute_list) return std::unexpected(attribute_list.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.lpAttributeList = *attribute_list;
  // One given handle switches all three: any left null is passed as null, not replaced by ours.
  // With none given, the attribute list is null as well and nothing is inherited.
  const bool redirect = request.input || request.output || request.error;
  if (redirect) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = request.input;
    startup.StartupInfo.hStdOutput = request.output;
    startup.StartupInfo.hStdError = request.error;
  }
  DWORD flags = request.creation_flags;
  if (*attribute_list) flags |= EXTENDED_STARTUPINFO_PRESENT;

  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr,
                      *attribute_list ? TRUE : FALSE, flags, nullptr,
                      request.working_folder.empty() ? nullptr : request.working_folder.c_str(), &startup.StartupInfo,
                      &info)) {
    return std::unexpected(GetLastError());
  }
  return StartedProcess{UniqueHandle(info.hProcess), UniqueHandle(info.hThread), info.dwProcessId};
}

// Expects a child whose main thread is still suspended, so that whatever it starts later belongs
// to the job too. With `kill_on_close`, closing the last job handle ends every process in the job.
std::expected<UniqueHandle, DWORD> run_in_own_job(StartedProcess& child, bool kill_on_close) {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (kill_on_close) limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.valid() ||
      (kill_on_close &&
       !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) ||
      !AssignProcessToJobObject(job.get(), child.process.get())) {
    // Failing to set up the job is not an error: the child still runs, and the caller gets an
    // empty handle.
    job.reset();
  }
  if (ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    // Read before TerminateProcess can overwrite it. The child never ran and would otherwise stay
    // suspended.
    const DWORD error = GetLastError();
    TerminateProcess(child.process.get(), 1);
    return std::unexpected(error);
  }
  child.thread.reset();
  return job;
}

}  // namespace clw::platform::windows
