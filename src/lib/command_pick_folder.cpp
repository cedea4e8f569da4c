// The folder picker for the vault.
#include "lib/commands.hpp"
#include "lib/not_built_yet.hpp"

namespace clw::lib {

asio::awaitable<CommandResult> pick_download_folder(shell::AppHandle) {
  co_return not_built_yet("pick_download_folder");
}

}  // namespace clw::lib
