#include "lib/setup_hook.hpp"

#include "downloader/download_manager.hpp"
#include "downloader/working_folder.hpp"
#include "lib/default_vault.hpp"

#include <asio/post.hpp>

namespace clw::lib {

namespace {

// What downloads killed with an earlier run left in the default vault goes at start, off the UI
// thread (the vault may be on a slow disk); a vault the user picked is cleaned at its next download.
void remove_abandoned_downloads(const shell::AppHandle& app) {
  asio::post(app.executor(), [] {
    if (const auto vault = default_vault_folder()) downloader::remove_abandoned_working_folders(*vault);
  });
}

}  // namespace

void setup_hook(const shell::AppHandle& app) {
  app.manage(downloader::DownloadManager::create());
  remove_abandoned_downloads(app);
}

}  // namespace clw::lib
