#include "lib/setup_hook.hpp"

#include "downloader/download_manager.hpp"

namespace clw::lib {

void setup_hook(const shell::AppHandle& app) { app.manage(downloader::DownloadManager::create()); }

}  // namespace clw::lib
