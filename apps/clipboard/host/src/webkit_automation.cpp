// A WebDriver session asks the web context for a browsing context; the program has exactly one
// view, so the session is given that one instead of a new window.
#include "webkit_automation.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#include "bw/infra/log.hpp"

namespace bw::host {
namespace {

// Only a build with the tests accepts the switch: a WebDriver session connects over a local
// port that any program of any local user may reach.
#ifdef BW_ACCEPT_AUTOMATION
constexpr bool kAutomationAccepted = true;
#else
constexpr bool kAutomationAccepted = false;
#endif

// The view of the first top-level window that holds one made for automation.
WebKitWebView* program_view() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    if (!GTK_IS_BIN(item->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child) &&
        webkit_web_view_is_controlled_by_automation(WEBKIT_WEB_VIEW(child))) {
      found = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(windows);
  return found;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  return program_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname() != nullptr ? g_get_prgname() : "");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), nullptr);
}

}  // namespace

bool automation_switched_on() {
  static const bool on = [] {
    const char* value = std::getenv("BW_AUTOMATION");
    const bool asked = value != nullptr && std::strcmp(value, "1") == 0;
    if (asked && !kAutomationAccepted) {
      infra::log_line("warn", "rs",
                      "BW_AUTOMATION=1 is ignored: this build does not accept automation");
      return false;
    }
    return asked;
  }();
  return on;
}

void allow_automation_if_switched_on(WebKitWebContext* context) {
  if (!automation_switched_on()) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), nullptr);
}

}  // namespace bw::host
