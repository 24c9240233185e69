// A focused text field stops blinking its caret after the desktop's blink time-out, as GTK's own
// text fields do. WebKit blinks it for as long as the window keeps the focus, and every blink
// redraws the page through both processes: about a hundred wake-ups a second in a window that
// is only being looked at. The rest keeps away from a composition in progress and from a
// running screen reader.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "bw/infra/glib_owners.hpp"
#include "screen_reader_watch.hpp"

namespace bw::host {

class CaretRest {
 public:
  // Null when the desktop's caret does not blink, or never stops blinking.
  static std::unique_ptr<CaretRest> attach(GtkWindow* window, WebKitWebView* view);
  ~CaretRest();
  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

 private:
  CaretRest(GtkWindow* window, WebKitWebView* view, GtkSettings* settings, int timeout_seconds);

  // Input or a regained focus: the caret blinks again and the time-out counts afresh.
  void wake();
  // The time-out passed: rest only when a text field holds the focus, since the page sees its
  // focus leave and come back.
  void time_out();
  // Whether the focus may go out and back now.
  bool may_rest() const;
  // An input method's pre-edit shown in the page, not yet committed.
  bool composing() const;
  void rest();
  // Runs `then` once the page drew its next frame (or could not say).
  void after_next_frame(void (*then)(CaretRest&));
  void hide_drawing();
  void show_drawing();
  void stand_down();
  void follow_desktop();
  void cancel_question();

  static gboolean on_input(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_active(GObject* window, GParamSpec* property, gpointer self);
  static void on_answer(GObject* view, GAsyncResult* result, gpointer self);
  static void on_composed(WebKitInputMethodContext* context, gpointer self);

  GtkWindow* window_;
  WebKitWebView* view_;
  infra::GObjectPtr<GtkSettings> settings_;
  int timeout_seconds_;
  bool resting_ = false;
  // The page was told its focus left, and it comes back after the page's next frame.
  bool unfocused_ = false;
  infra::SourceId timer_;
  infra::GObjectPtr<GCancellable> question_;
  void (*next_step_)(CaretRest&) = nullptr;
  // The window's drawing, held while the page's focus goes out and back.
  infra::GObjectPtr<GdkWindow> frozen_;
  std::vector<infra::SignalConnection> connections_;
  ScreenReaderWatch screen_reader_;
};

}  // namespace bw::host
