// Starting and cancelling a download; each download runs as its own `download_task`.
#include "lib/commands.hpp"
#include "lib/not_built_yet.hpp"

namespace clw::lib {

asio::awaitable<CommandResult> start_download(shell::AppHandle, downloader::DownloadManager, std::string,
                                              std::string, bool, std::string, std::string) {
  co_return not_built_yet("start_download");
}

asio::awaitable<CommandResult> cancel_download(downloader::DownloadManager) {
  co_return not_built_yet("cancel_download");
}

}  // namespace clw::lib
