/*
 * Puts a newly allocated, empty slot behind the manager's shared handle.
 */
#include "downloader/download_manager.hpp"

namespace clw::downloader {

DownloadManager DownloadManager::create() { return DownloadManager{std::make_shared<ActiveChild>()}; }

}  // namespace clw::downloader
