// The caret's rest: after the time-out the blink interval is made too long to ever end, and the
// page's focus goes out and back so that WebKit restarts the caret, shown, on that interval.
// Turning the blinking off instead would make this WebKit either keep the caret hidden (when it
// was off at that moment) or redraw it without pause.
#include "caret_rest.hpp"

#include <climits>

namespace bw::host {
namespace {

// GTK counts the time-out in seconds; a day or more means the caret never rests.
constexpr int kNeverSeconds = 24 * 60 * 60;

// A text field is what draws a caret. Asked in a world of its own, so that nothing the page
// defines can answer for it.
constexpr char kTextFieldFocused[] = R"((() => {
  const field = document.activeElement;
  if (!field) return false;
  if (field.isContentEditable || field instanceof HTMLTextAreaElement) return true;
  const buttons = ['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range',
                   'reset', 'submit'];
  return field instanceof HTMLInputElement && !buttons.includes(field.type);
})())";
constexpr char kQuestionWorld[] = "bw-caret-rest";

void send_focus(GtkWidget* view, bool in) {
  GdkWindow* native = gtk_widget_get_window(view);
  if (native == nullptr) return;
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(native));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in ? TRUE : FALSE;
  gtk_widget_send_focus_change(view, event);
  gdk_event_free(event);
}

}  // namespace

std::unique_ptr<CaretRest> CaretRest::attach(GtkWindow* window, WebKitWebView* view) {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(window));
  if (settings == nullptr) return nullptr;
  gboolean blinks = FALSE;
  int timeout_seconds = 0;
  g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout_seconds,
               nullptr);
  if (!blinks || timeout_seconds <= 0 || timeout_seconds >= kNeverSeconds) return nullptr;
  return std::unique_ptr<CaretRest>(new CaretRest(window, view, settings, timeout_seconds));
}

CaretRest::CaretRest(GtkWindow* window, WebKitWebView* view, GtkSettings* settings,
                     int timeout_seconds)
    : window_(window),
      view_(view),
      settings_(infra::retain_object(settings)),
      timeout_seconds_(timeout_seconds) {
  // Connected before WebKit's own handlers run, so the blink is back before the key moves the
  // caret and WebKit restarts it.
  for (const char* signal : {"key-press-event", "button-press-event"})
    connections_.push_back(infra::connect_signal(view, signal, &on_input, this));
  connections_.push_back(infra::connect_signal(window, "notify::is-active", &on_active, this));
  if (gtk_window_is_active(window)) wake();
}

CaretRest::~CaretRest() {
  // The window and its view may be gone already: only what this object owns is touched.
  connections_.clear();
  cancel_question();
  follow_desktop();
}

void CaretRest::wake() {
  cancel_question();
  follow_desktop();
  if (refocus_.get() != 0) {
    refocus_.reset();
    send_focus(GTK_WIDGET(view_), true);
  }
  timer_ = infra::SourceId(g_timeout_add_seconds(
      static_cast<guint>(timeout_seconds_),
      [](gpointer self) -> gboolean {
        auto* rest = static_cast<CaretRest*>(self);
        rest->timer_.release();
        rest->time_out();
        return G_SOURCE_REMOVE;
      },
      this));
}

void CaretRest::time_out() {
  if (!gtk_window_is_active(window_) || !gtk_widget_has_focus(GTK_WIDGET(view_))) return;
  cancel_question();
  question_ = infra::GObjectPtr<GCancellable>(g_cancellable_new());
  webkit_web_view_evaluate_javascript(view_, kTextFieldFocused, -1, kQuestionWorld, nullptr,
                                      question_.get(), &on_answer, this);
}

void CaretRest::on_answer(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* answer =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    // Cancelled when the owner went or woke; any other failure (a page being replaced) leaves
    // the caret as it is.
    g_error_free(error);
    return;
  }
  const bool text_field = jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
  g_object_unref(answer);
  if (text_field) static_cast<CaretRest*>(self)->rest();
}

void CaretRest::rest() {
  question_.reset();
  if (!gtk_window_is_active(window_) || !gtk_widget_has_focus(GTK_WIDGET(view_))) return;
  g_object_set(settings_.get(), "gtk-cursor-blink-time", INT_MAX, nullptr);
  resting_ = true;
  send_focus(GTK_WIDGET(view_), false);
  // Back on the next turn of the event loop: WebKit sends the page's loss of focus at the end
  // of this one, so the web process sees both changes one after the other, with no frame drawn
  // between them (the search field's focus ring does not flicker).
  refocus_ = infra::SourceId(g_idle_add(
      [](gpointer self) -> gboolean {
        auto* rest = static_cast<CaretRest*>(self);
        rest->refocus_.release();
        if (gtk_window_is_active(rest->window_)) send_focus(GTK_WIDGET(rest->view_), true);
        return G_SOURCE_REMOVE;
      },
      this));
}

// The window lost the focus: nothing blinks, and the next focus starts a blinking caret.
void CaretRest::stand_down() {
  timer_.reset();
  refocus_.reset();
  cancel_question();
  follow_desktop();
}

void CaretRest::follow_desktop() {
  if (!resting_) return;
  resting_ = false;
  // Back to the desktop's own value, and to following it when the user changes it.
  gtk_settings_reset_property(settings_.get(), "gtk-cursor-blink-time");
}

void CaretRest::cancel_question() {
  if (question_) g_cancellable_cancel(question_.get());
  question_.reset();
}

gboolean CaretRest::on_input(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<CaretRest*>(self)->wake();
  return FALSE;
}

void CaretRest::on_active(GObject* window, GParamSpec*, gpointer self) {
  auto* rest = static_cast<CaretRest*>(self);
  if (gtk_window_is_active(GTK_WINDOW(window))) {
    rest->wake();
  } else {
    rest->stand_down();
  }
}

}  // namespace bw::host
