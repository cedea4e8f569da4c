// The default-application opener on Windows: the shell's ShellExecuteExW with the default verb,
// as a double click in Explorer would do. No process handle is asked for, so nothing is kept.
// The shell shows no error box of its own: a failure goes back as text, for the page to show.
#include "platform/default_opener.hpp"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/com_windows.hpp"
#include "platform/process_start_windows.hpp"

namespace clw::platform {

std::expected<void, std::string> open_with_default_application(
    const std::filesystem::path& target) {
  const windows::ComApartment com;  // shell extensions may need it
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;  // handed over when the call returns
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return std::unexpected(windows::error_text(GetLastError()));
  return {};
}

}  // namespace clw::platform
