// The end of the application's run, on the UI thread once the window loop has ended.
#pragma once

#include "shell/app_handle.hpp"
#include "shell/gtk_main_queue.hpp"

namespace clw::shell {

// The runtime's workers and the tool lanes stop first; only then does the UI queue close, here,
// so that whatever they still posted (a command's answer to the page, an event) is released on
// the UI thread, where the page's objects live.
void stop_runtime(AppCore& core, GtkMainQueue& ui_queue);

}  // namespace clw::shell
