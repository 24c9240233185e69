// The window's caret stops blinking after the desktop's blink time-out without input, as GTK's
// own text fields do; WebKit would blink it for as long as the page's field has focus.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "bw/infra/glib_owners.hpp"

namespace bw::host {

// Main thread only. Keyboard and focus are watched on the window; a press in the view is
// reported through wake(). WebKit stops the caret in whichever phase it is in, so `steady` is
// called once blinking is off, to have the caret drawn again (and then left alone).
class CaretBlinkTimeout {
 public:
  CaretBlinkTimeout(GtkWindow* window, std::function<void()> steady);
  ~CaretBlinkTimeout();
  CaretBlinkTimeout(const CaretBlinkTimeout&) = delete;
  CaretBlinkTimeout& operator=(const CaretBlinkTimeout&) = delete;

  // The user did something: the caret blinks again and the time-out starts over.
  void wake();

 private:
  void rest();
  void resume_blinking();
  static gboolean on_timeout(gpointer data);
  static gboolean on_key_press(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);

  GtkSettings* settings_;
  std::function<void()> steady_;
  infra::SourceId timer_;
  std::vector<infra::SignalConnection> connections_;
  bool resting_ = false;  // blinking was turned off here, to be given back
};

}  // namespace bw::host
