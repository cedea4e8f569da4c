// What belongs to a page goes with it. A new document (a reload, the page loaded again after its
// web process crashed) and the end of the web process both end the page: the calls it was still
// sending are dropped, so that the next page's first call is read as on a fresh start, and the
// application stops what the page started and no page could see or stop any more.
#include "shell/web_shell.hpp"

namespace clw::shell {

void page_gone(WebShell& shell) {
  forget_page_calls(shell);
  shell.page_gone(shell.app);
}

}  // namespace clw::shell
