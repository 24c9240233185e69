// Blinking is turned off through the process's own GTK settings, which WebKit follows, and given
// back by dropping that override, so the desktop's own choice (a caret that never blinks, a
// setting changed meanwhile) is what returns.
#include "caret_blink.hpp"

#include <climits>

namespace bw::host {
namespace {

// Long enough for the web process to have the new setting before the caret starts again.
constexpr guint kSettingDelayMs = 100;

}  // namespace

CaretBlinkTimeout::CaretBlinkTimeout(GtkWindow* window, GtkWidget* view)
    : window_(window), view_(view), settings_(gtk_widget_get_settings(GTK_WIDGET(window))) {
  connections_.push_back(infra::connect_signal(window, "key-press-event", &on_key_press, this));
  connections_.push_back(infra::connect_signal(window, "focus-in-event", &on_focus_in, this));
  connections_.push_back(infra::connect_signal(window, "focus-out-event", &on_focus_out, this));
}

CaretBlinkTimeout::~CaretBlinkTimeout() {
  connections_.clear();
  restart_timer_.reset();
  if (resting_) gtk_settings_reset_property(settings_, "gtk-cursor-blink");
}

void CaretBlinkTimeout::wake() {
  resume_blinking();
  timer_.reset();
  gint seconds = 0;
  g_object_get(settings_, "gtk-cursor-blink-timeout", &seconds, nullptr);
  // GTK's largest value means "never stop".
  if (seconds <= 0 || seconds >= INT_MAX / 1000) return;
  timer_ = infra::SourceId(g_timeout_add_seconds(static_cast<guint>(seconds), &on_timeout, this));
}

void CaretBlinkTimeout::rest() {
  gboolean blinks = FALSE;
  g_object_get(settings_, "gtk-cursor-blink", &blinks, nullptr);
  if (!blinks) return;
  g_object_set(settings_, "gtk-cursor-blink", FALSE, nullptr);
  resting_ = true;
  restart_caret();
}

void CaretBlinkTimeout::resume_blinking() {
  if (!resting_) return;
  resting_ = false;
  gtk_settings_reset_property(settings_, "gtk-cursor-blink");
  restart_caret();
}

void CaretBlinkTimeout::restart_caret() {
  restart_timer_.reset();
  if (restarting_) send_focus(true);
  restarting_ = false;
  if (!gtk_window_is_active(window_) || !gtk_widget_has_focus(view_)) return;
  restart_timer_ = infra::SourceId(g_timeout_add(
      kSettingDelayMs,
      [](gpointer data) -> gboolean {
        auto& self = *static_cast<CaretBlinkTimeout*>(data);
        if (!self.restarting_) {
          // The focus goes out now and comes back at the next turn, as two changes of the
          // page's state rather than one that cancels out.
          self.restarting_ = true;
          self.send_focus(false);
          return G_SOURCE_CONTINUE;
        }
        self.restart_timer_.release();
        self.restarting_ = false;
        self.send_focus(true);
        return G_SOURCE_REMOVE;
      },
      this));
}

void CaretBlinkTimeout::send_focus(bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  GdkWindow* native = gtk_widget_get_window(view_);
  event->focus_change.window = native != nullptr ? GDK_WINDOW(g_object_ref(native)) : nullptr;
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in ? TRUE : FALSE;
  gtk_widget_send_focus_change(view_, event);
  gdk_event_free(event);
}

gboolean CaretBlinkTimeout::on_timeout(gpointer data) {
  auto& self = *static_cast<CaretBlinkTimeout*>(data);
  self.timer_.release();
  self.rest();
  return G_SOURCE_REMOVE;
}

gboolean CaretBlinkTimeout::on_key_press(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<CaretBlinkTimeout*>(data)->wake();
  return FALSE;
}

gboolean CaretBlinkTimeout::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<CaretBlinkTimeout*>(data)->wake();
  return FALSE;
}

gboolean CaretBlinkTimeout::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  // An unfocused page draws no caret: nothing to count until focus returns.
  auto& self = *static_cast<CaretBlinkTimeout*>(data);
  self.timer_.reset();
  self.restart_timer_.reset();
  if (self.restarting_) self.send_focus(true);
  self.restarting_ = false;
  if (self.resting_) {
    self.resting_ = false;
    gtk_settings_reset_property(self.settings_, "gtk-cursor-blink");
  }
  return FALSE;
}

}  // namespace bw::host
