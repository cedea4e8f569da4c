// The one-time setup step: provides the application's only state, the DownloadManager.
#pragma once

#include "shell/app_handle.hpp"

namespace clw::lib {

// Called once by the shell before any command is dispatched. Cannot fail. Also starts, off the
// UI thread, the removal of what downloads killed with an earlier run left in the default vault.
void setup_hook(const shell::AppHandle& app);

}  // namespace clw::lib
