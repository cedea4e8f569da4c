// The application state of the download engine: the one slot for the running download's yt-dlp
// process, behind the one asynchronous lock of the backend.
#pragma once

#include "downloader/child_slot.hpp"
#include "platform/child_process.hpp"

#include <memory>

namespace clw::downloader {

using ActiveChild = ChildSlot<platform::ChildProcess>;

struct DownloadManager {
  // Shared handle: every copy of the manager reaches the same lock and the same slot.
  std::shared_ptr<ActiveChild> active_child;

  // The manager's constructor (called `new` where it is specified; a keyword in C++): an empty
  // slot and a free lock. Cannot fail.
  static DownloadManager create();
};

}  // namespace clw::downloader
