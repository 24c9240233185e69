// The page never leaves its origin; web, mail and telephone links go to the desktop's handler.
#include "link_policy.hpp"

#include "bw/infra/own_environment.hpp"
#include "uri_parts.hpp"

namespace bw::host {
namespace {

bool opens_on_desktop(const char* uri) {
  const std::string scheme = scheme_of(uri);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto& origin = *static_cast<const std::string*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origin_of(uri) == origin) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (opens_on_desktop(uri)) {
    // The web engine's switches are this program's, not the browser's.
    const infra::GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    for (const auto& name : infra::own_variables())
      g_app_launch_context_unsetenv(context.get(), name.c_str());
    infra::GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(uri, context.get(), infra::out(error))) {
      g_warning("could not open %s: %s", uri, infra::error_text(error, "no handler").c_str());
    }
  }
  return TRUE;
}

}  // namespace

infra::SignalConnection keep_on_origin(WebKitWebView* view, const std::string* origin) {
  return infra::connect_signal(view, "decide-policy", &on_decide_policy,
                               const_cast<std::string*>(origin));
}

}  // namespace bw::host
