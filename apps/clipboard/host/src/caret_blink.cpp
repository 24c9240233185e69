// Blinking is turned off through the process's own GTK settings, which WebKit follows, and given
// back by dropping that override, so the desktop's own choice (a caret that never blinks, a
// setting changed meanwhile) is what returns.
#include "caret_blink.hpp"

#include <climits>

namespace bw::host {

CaretBlinkTimeout::CaretBlinkTimeout(GtkWindow* window, std::function<void()> steady)
    : settings_(gtk_widget_get_settings(GTK_WIDGET(window))), steady_(std::move(steady)) {
  connections_.push_back(infra::connect_signal(window, "key-press-event", &on_key_press, this));
  connections_.push_back(infra::connect_signal(window, "focus-in-event", &on_focus_in, this));
  connections_.push_back(infra::connect_signal(window, "focus-out-event", &on_focus_out, this));
}

CaretBlinkTimeout::~CaretBlinkTimeout() {
  connections_.clear();
  resume_blinking();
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
  if (steady_) steady_();
}

void CaretBlinkTimeout::resume_blinking() {
  if (!resting_) return;
  resting_ = false;
  gtk_settings_reset_property(settings_, "gtk-cursor-blink");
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
  self.resume_blinking();
  return FALSE;
}

}  // namespace bw::host
