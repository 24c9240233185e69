// The caret's rest: after the time-out the blink interval is made too long to ever end, and the
// page's focus goes out and back so that WebKit restarts the caret, shown, on that interval.
// Turning the blinking off instead would make this WebKit either keep the caret hidden (when it
// was off at that moment) or redraw it without pause.
//
// WebKit restarts the caret only if it drew a frame while the focus was out: when the focus
// leaves and returns between two frames, the caret goes on blinking until its next blink reads
// the new interval and stops it where it is, hidden as often as not. So the focus comes back
// once the page has drawn its next frame, and the window holds its picture until the page drew
// itself with the focus back (the search field's focus ring does not flicker).
//
// The focus going out ends an input method's composition: the toolkit's own Unicode entry
// (Ctrl+Shift+U) commits the "u" and the digits typed so far as text. So the time-out passes
// without a rest while the view's input method shows a pre-edit, and counts afresh once the
// pre-edit is done. The input method's context is asked rather than the page's composition
// events: it is the state the focus change would end, it is asked on this thread at the moment
// of the decision, and nothing the page does can hide it.
//
// To assistive technology the rest is a focus change: with a listener registered on the
// accessibility bus, each rest sends object:state-changed:focused for the view (and moves the
// field's caret), the events a screen reader answers by reading the field again. So the caret
// is left alone, blinking, while a screen reader runs.
#include "caret_rest.hpp"

#include <climits>
#include <utility>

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
// Answers once the page drew its next frame: the promise settles after the frame's callbacks.
constexpr char kAfterNextFrame[] =
    "await new Promise(done => requestAnimationFrame(() => setTimeout(done))); return true;";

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
      timeout_seconds_(timeout_seconds),
      screen_reader_([this](bool running) {
        // The time-out counts afresh once the screen reader is gone.
        if (!running && gtk_window_is_active(window_)) wake();
      }) {
  // Connected before WebKit's own handlers run, so the blink is back before the key moves the
  // caret and WebKit restarts it.
  for (const char* signal : {"key-press-event", "button-press-event"})
    connections_.push_back(infra::connect_signal(view, signal, &on_input, this));
  connections_.push_back(infra::connect_signal(window, "notify::is-active", &on_active, this));
  if (WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view))
    connections_.push_back(infra::connect_signal(context, "preedit-finished", &on_composed, this));
  if (gtk_window_is_active(window)) wake();
}

CaretRest::~CaretRest() {
  // The window and its view may be gone already: only what this object owns is touched.
  connections_.clear();
  cancel_question();
  show_drawing();
  follow_desktop();
}

void CaretRest::wake() {
  cancel_question();
  follow_desktop();
  if (unfocused_) {
    unfocused_ = false;
    send_focus(GTK_WIDGET(view_), true);
  }
  show_drawing();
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
  if (!may_rest()) return;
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

bool CaretRest::may_rest() const {
  return gtk_window_is_active(window_) && gtk_widget_has_focus(GTK_WIDGET(view_)) &&
         !screen_reader_.running() && !composing();
}

bool CaretRest::composing() const {
  WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view_);
  if (context == nullptr) return false;
  infra::GCharPtr text;
  GList* underlines = nullptr;
  guint cursor = 0;
  webkit_input_method_context_get_preedit(context, infra::out(text), &underlines, &cursor);
  g_list_free_full(underlines,
                   reinterpret_cast<GDestroyNotify>(&webkit_input_method_underline_free));
  return text && *text != '\0';
}

void CaretRest::rest() {
  question_.reset();
  if (!may_rest()) return;
  g_object_set(settings_.get(), "gtk-cursor-blink-time", INT_MAX, nullptr);
  resting_ = true;
  hide_drawing();
  send_focus(GTK_WIDGET(view_), false);
  unfocused_ = true;
  after_next_frame([](CaretRest& rest) {
    rest.unfocused_ = false;
    if (gtk_window_is_active(rest.window_)) send_focus(GTK_WIDGET(rest.view_), true);
    // Shown again once the page drew itself with the focus back.
    rest.after_next_frame([](CaretRest& again) { again.show_drawing(); });
  });
}

void CaretRest::after_next_frame(void (*then)(CaretRest&)) {
  cancel_question();
  question_ = infra::GObjectPtr<GCancellable>(g_cancellable_new());
  next_step_ = then;
  webkit_web_view_call_async_javascript_function(
      view_, kAfterNextFrame, -1, nullptr, kQuestionWorld, nullptr, question_.get(),
      [](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* answer = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (answer != nullptr) g_object_unref(answer);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        // Cancelled when the owner went or woke, which set everything back. Any other failure
        // (a page being replaced) goes on all the same: the focus and the drawing come back.
        if (cancelled) return;
        auto* rest = static_cast<CaretRest*>(self);
        rest->question_.reset();
        std::exchange(rest->next_step_, nullptr)(*rest);
      },
      this);
}

// Until show_drawing, the window keeps on screen what it showed last.
void CaretRest::hide_drawing() {
  if (frozen_) return;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return;
  frozen_ = infra::retain_object(native);
  gdk_window_freeze_updates(native);
}

void CaretRest::show_drawing() {
  if (!frozen_) return;
  auto native = std::move(frozen_);
  if (!gdk_window_is_destroyed(native.get())) gdk_window_thaw_updates(native.get());
}

// The window lost the focus: nothing blinks, and the next focus starts a blinking caret.
void CaretRest::stand_down() {
  timer_.reset();
  unfocused_ = false;
  cancel_question();
  show_drawing();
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

void CaretRest::on_composed(WebKitInputMethodContext*, gpointer self) {
  auto* rest = static_cast<CaretRest*>(self);
  if (gtk_window_is_active(rest->window_)) rest->wake();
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
