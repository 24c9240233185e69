// The window's caret stops blinking after the desktop's blink time-out without input, as GTK's
// own text fields do; WebKit would blink it for as long as the page's field has focus.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "bw/infra/glib_owners.hpp"

namespace bw::host {

// Main thread only. Keyboard and focus are watched on the window; a press in the view is
// reported through wake(). WebKit applies a change of blinking only when the caret next starts
// (until then it stays in whichever phase it was, drawn or not), which the view's losing and
// regaining focus does; so each change is followed by such a round trip of the focus.
class CaretBlinkTimeout {
 public:
  CaretBlinkTimeout(GtkWindow* window, GtkWidget* view);
  ~CaretBlinkTimeout();
  CaretBlinkTimeout(const CaretBlinkTimeout&) = delete;
  CaretBlinkTimeout& operator=(const CaretBlinkTimeout&) = delete;

  // The user did something: the caret blinks again and the time-out starts over.
  void wake();

 private:
  void rest();
  void resume_blinking();
  void restart_caret();
  void send_focus(bool in);
  static gboolean on_timeout(gpointer data);
  static gboolean on_key_press(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);

  GtkWindow* window_;
  GtkWidget* view_;
  GtkSettings* settings_;
  infra::SourceId timer_;
  infra::SourceId restart_timer_;
  std::vector<infra::SignalConnection> connections_;
  bool resting_ = false;     // blinking was turned off here, to be given back
  bool restarting_ = false;  // the focus round trip is under way; its events are ours
};

}  // namespace bw::host
