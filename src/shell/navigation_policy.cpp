// The window shows the shell's own pages only: navigation to any other origin and new windows are
// refused. The policy cannot tell the top frame from a child frame, so frames of other origins are
// refused as well; the page has none.
#include "shell/bridge_script.hpp"
#include "shell/web_shell.hpp"

namespace clw::shell {

namespace {

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  return text.starts_with(kOrigin) && text.size() > kOrigin.size() && text[kOrigin.size()] == '/';
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (is_own_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: the default handling
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool showing_own_page(WebKitWebView* view) { return view && is_own_uri(webkit_web_view_get_uri(view)); }

void install_navigation_policy(WebShell& shell) {
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace clw::shell
