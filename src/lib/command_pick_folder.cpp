// The folder picker for the vault. The dialog runs on the UI thread; this task waits for its
// answer without holding a thread.
#include "lib/commands.hpp"
#include "platform/folder_picker.hpp"
#include "platform/path_text.hpp"
#include "shell/main_thread.hpp"

namespace clw::lib {

asio::awaitable<CommandResult> pick_download_folder(shell::AppHandle app) {
  const auto chosen = co_await shell::on_main_thread<platform::FolderChoice>(
      app, [](shell::MainThreadDone<platform::FolderChoice> done) {
        platform::show_folder_picker("Select Clipwarden Vault Folder", std::move(done));
      });
  if (!chosen) co_return nullptr;
  // A name that is no text (not UTF-8; on Windows, not UTF-16) would come back from the page as a
  // look-alike, and downloads would go to another folder: it is refused.
  const std::string text = platform::path_to_text(*chosen);
  if (platform::path_from_text(text) != *chosen) {
    co_return std::unexpected("The folder " + text +
                              " has a name that is not plain text; rename it or pick another folder");
  }
  co_return text;
}

}  // namespace clw::lib
