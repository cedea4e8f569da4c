// WebDriver support for end-to-end tests: with CLIPWARDEN_AUTOMATION=1 the web context accepts
// automation, and a session gets the window's own web view instead of a new one.
#include "shell/web_shell.hpp"

namespace clw::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<WebShell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& shell = *static_cast<WebShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell.context->package_info.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(shell.context->package_info.version.major),
                                      static_cast<guint64>(shell.context->package_info.version.minor),
                                      static_cast<guint64>(shell.context->package_info.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &shell);
}

}  // namespace

void install_automation(WebShell& shell) {
  if (!shell.automation) return;
  webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
  g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace clw::shell
