// The Downloads known folder of the calling user (no flags, no access token); the shell's
// buffer is released with CoTaskMemFree whether or not the call succeeded.
#include "platform/known_folders.hpp"

// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

namespace clw::platform {

std::optional<std::filesystem::path> user_downloads_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder);
  std::optional<std::filesystem::path> downloads;
  if (SUCCEEDED(result) && folder) downloads = std::filesystem::path(folder);
  CoTaskMemFree(folder);
  return downloads;
}

}  // namespace clw::platform
