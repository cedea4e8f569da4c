#include "platform/file_move.hpp"

#include <windows.h>

namespace clw::platform {

// Without MOVEFILE_REPLACE_EXISTING, Windows refuses a name that is taken, in one step.
std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return std::make_error_code(std::errc::file_exists);
  return {static_cast<int>(error), std::system_category()};
}

}  // namespace clw::platform
