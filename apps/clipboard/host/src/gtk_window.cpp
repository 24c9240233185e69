// The GTK window with its WebKitGTK webview: configuration, embedded files through the bw:
// scheme, the page bridge, drag regions, edge resizing and link handling.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib names a type "Status"; ours is bw::Status.
#undef Status

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge_script.hpp"
#include "bw/host/application.hpp"
#include "bw/host/gobject.hpp"
#include "bw/host/window.hpp"
#include "webkit_automation.hpp"

namespace bw::host {
namespace {

constexpr std::string_view kScheme = "bw";
constexpr std::string_view kEmbeddedOrigin = "bw://app";
constexpr int kResizeBorder = 6;  // logical pixels along an undecorated window's edges

// "scheme://host[:port]" of an address, or empty when it has none.
std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme != nullptr && host != nullptr && *host != '\0') {
    origin = std::string(scheme) + "://" + host;
    if (const int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
    for (auto& c : origin) c = static_cast<char>(g_ascii_tolower(c));
  }
  g_uri_unref(parsed);
  return origin;
}

std::string scheme_of(const char* uri) {
  if (uri == nullptr) return {};
  gchar* scheme = g_uri_parse_scheme(uri);
  std::string out = scheme != nullptr ? scheme : "";
  g_free(scheme);
  return out;
}

std::string take_string(JSCValue* object, const char* property) {
  GObjectPtr<JSCValue> value =
      GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, property));
  if (!value || !jsc_value_is_string(value.get())) return {};
  gchar* text = jsc_value_to_string(value.get());
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// One page call waiting for its answer. The WebKit reply object is touched only on the main
// thread; the state shared by the Reply's copies makes sure exactly one answer is sent.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  void send(const std::string& envelope) {
    GObjectPtr<JSCValue> value =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

struct ReplyState {
  std::shared_ptr<MainQueue> queue;
  PendingReply* pending;
  std::string name;
  std::atomic<bool> answered{false};

  void answer(bw::Result<std::string> result) {
    if (answered.exchange(true)) return;
    std::string envelope = result ? "o" + *result : "e" + result.error();
    queue->post([pending = pending, envelope = std::move(envelope)] {
      pending->send(envelope);
      delete pending;
    });
  }
  ~ReplyState() {
    // A command that dropped its reply still answers, so the page's promise never hangs.
    if (!answered.exchange(true)) {
      queue->post([pending = pending, text = "e" + name + " ended without an answer"] {
        pending->send(text);
        delete pending;
      });
    }
  }
};

struct SchemeRegistry;

class GtkWebviewWindow final : public Window,
                               public std::enable_shared_from_this<GtkWebviewWindow> {
 public:
  GtkWebviewWindow(WindowConfig config, PageSource page, std::shared_ptr<MainQueue> queue,
                   CommandFn commands)
      : config_(std::move(config)),
        page_(std::move(page)),
        queue_(std::move(queue)),
        commands_(std::move(commands)) {
    origin_ =
        page_.dev_url.empty() ? std::string(kEmbeddedOrigin) : origin_of(page_.dev_url.c_str());
  }

  ~GtkWebviewWindow() override {
    connections_.clear();
    if (open_ && window_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }

  bw::Status build(Application* app);

  bool is_open() const override { return open_; }

  bw::Status show() override {
    if (!open_) return closed();
    gtk_widget_show(widget());
    return {};
  }
  bw::Status hide() override {
    if (!open_) return closed();
    gtk_widget_hide(widget());
    return {};
  }
  bw::Status unminimize() override {
    if (!open_) return closed();
    gtk_window_deiconify(window_.get());
    return {};
  }
  bw::Status center() override {
    if (!open_) return closed();
    GdkDisplay* display = gtk_widget_get_display(widget());
    GdkWindow* native = gtk_widget_get_window(widget());
    GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native)
                                            : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return bw::fail("no monitor to centre the window on");
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_.get(), &width, &height);
    gtk_window_move(window_.get(), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return {};
  }
  bw::Status focus() override {
    if (!open_) return closed();
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* native = gtk_widget_get_window(widget());
    // A real server time lets the window manager's focus-stealing rules accept the request.
    if (native != nullptr && GDK_IS_X11_WINDOW(native)) time = gdk_x11_get_server_time(native);
    gtk_window_present_with_time(window_.get(), time);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }
  bw::Status close() override {
    if (!open_) return closed();
    gtk_window_close(window_.get());
    return {};
  }
  bw::Status toggle_maximize() override {
    if (!open_) return closed();
    if (gtk_window_is_maximized(window_.get())) {
      gtk_window_unmaximize(window_.get());
    } else {
      gtk_window_maximize(window_.get());
    }
    return {};
  }
  bw::Status set_icon_png(std::span<const std::uint8_t> png) override {
    if (!open_) return closed();
    GObjectPtr<GdkPixbufLoader> loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
      std::string text = error != nullptr ? error->message : "not a picture";
      if (error != nullptr) g_error_free(error);
      gdk_pixbuf_loader_close(loader.get(), nullptr);
      return bw::fail("the icon could not be decoded: " + text);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr) return bw::fail("the icon could not be decoded");
    gtk_window_set_icon(window_.get(), pixbuf);
    return {};
  }

  void emit(std::string_view event, std::string_view payload_json) override {
    std::weak_ptr<GtkWebviewWindow> weak = weak_from_this();
    queue_->post([weak, event = std::string(event), payload = std::string(payload_json)] {
      auto self = weak.lock();
      if (!self || !self->open_) return;
      // The payload is spliced into the script only when it is valid JSON, which is also a
      // plain JavaScript value and cannot run code.
      if (!nlohmann::json::accept(payload)) return;
      const auto name =
          nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      self->run_script("window.__bw_event && window.__bw_event(" + name + "," + payload + ")", {});
    });
  }

  void evaluate(std::string script, std::function<void(bw::Result<std::string>)> done) override {
    if (!open_) {
      if (done) done(bw::fail("the window is closed"));
      return;
    }
    run_script(script, std::move(done));
  }

  void on_closed(std::function<void()> callback) override {
    closed_callbacks_.push_back(std::move(callback));
  }

  unsigned long native_id() const override {
    if (!open_) return 0;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return 0;
    return gdk_x11_window_get_xid(native);
  }

  std::string_view page_origin() const override { return origin_; }

  // Scheme requests for this window's view.
  void serve(WebKitURISchemeRequest* request);

 private:
  static bw::Status closed() { return bw::fail("the window is closed"); }
  GtkWidget* widget() const { return GTK_WIDGET(window_.get()); }

  void run_script(const std::string& script, std::function<void(bw::Result<std::string>)> done) {
    auto* callback =
        done ? new std::function<void(bw::Result<std::string>)>(std::move(done)) : nullptr;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        callback == nullptr ? nullptr
                            : +[](GObject* source, GAsyncResult* result, gpointer data) {
                                auto* finish = static_cast<std::function<void(bw::Result<std::string>)>*>(data);
                                GError* error = nullptr;
                                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                                    WEBKIT_WEB_VIEW(source), result, &error);
                                if (value == nullptr) {
                                  std::string text = error != nullptr ? error->message : "script failed";
                                  if (error != nullptr) g_error_free(error);
                                  (*finish)(bw::fail(text));
                                } else {
                                  gchar* text = jsc_value_to_string(value);
                                  std::string out = text != nullptr ? text : "";
                                  g_free(text);
                                  g_object_unref(value);
                                  (*finish)(out);
                                }
                                delete finish;
                              },
        callback);
  }

  // The bridge: every message from the page arrives here, on the main thread.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto& self = *static_cast<GtkWebviewWindow*>(data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     GObjectPtr<JSCContext>::retain(jsc_value_get_context(value))};
    auto state = std::make_shared<ReplyState>();
    state->queue = self.queue_;
    state->pending = pending;

    // Only the page's own origin may use the bridge; anything else (a frame or page that got
    // past the navigation policy) is refused.
    if (origin_of(webkit_web_view_get_uri(self.view_)) != self.origin_) {
      state->answer(bw::fail("bridge calls are accepted only from the page's own origin"));
      return TRUE;
    }
    if (!jsc_value_is_object(value)) {
      state->answer(bw::fail("malformed bridge message"));
      return TRUE;
    }
    const std::string kind = take_string(value, "k");
    std::string name = take_string(value, "n");
    state->name = name;
    if (kind == "invoke") {
      const std::string args = take_string(value, "a");
      if (!self.commands_) {
        state->answer(bw::fail("Command " + name + " not found"));
        return TRUE;
      }
      self.commands_(name, args, [state](bw::Result<std::string> answer) {
        if (answer && answer->empty()) answer = std::string("null");
        state->answer(std::move(answer));
      });
    } else if (kind == "window") {
      state->answer(self.window_op(name));
    } else {
      state->answer(bw::fail("malformed bridge message"));
    }
    return TRUE;
  }

  bw::Result<std::string> window_op(std::string_view op) {
    bw::Status status;
    if (op == "show") {
      status = show();
    } else if (op == "setFocus") {
      status = focus();
    } else if (op == "close") {
      status = close();
    } else if (op == "toggleMaximize") {
      status = toggle_maximize();
    } else if (op == "startDragging") {
      status = start_dragging();
    } else {
      return bw::fail("unknown window operation " + std::string(op));
    }
    if (!status) return bw::fail(status.error());
    return std::string("null");
  }

  bw::Status start_dragging() {
    if (!open_) return closed();
    if (!press_.has_value()) return bw::fail("no mouse button is held");
    gtk_window_begin_move_drag(window_.get(), static_cast<gint>(press_->button), press_->x_root,
                               press_->y_root, press_->time);
    return {};
  }

  // Which edge of an undecorated window a point lies on, if any.
  std::optional<GdkWindowEdge> edge_at(double x, double y) const {
    if (config_.decorations || !config_.resizable || gtk_window_is_maximized(window_.get())) {
      return std::nullopt;
    }
    const int width = gtk_widget_get_allocated_width(widget());
    const int height = gtk_widget_get_allocated_height(widget());
    const bool left = x < kResizeBorder;
    const bool right = x >= width - kResizeBorder;
    const bool top = y < kResizeBorder;
    const bool bottom = y >= height - kResizeBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& self = *static_cast<GtkWebviewWindow*>(data);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == GDK_BUTTON_PRIMARY) {
      if (auto edge = self.edge_at(event->x, event->y)) {
        gtk_window_begin_resize_drag(self.window_.get(), *edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root),
                                     static_cast<gint>(event->y_root), event->time);
        return TRUE;
      }
      self.press_ = Press{event->button, static_cast<gint>(event->x_root),
                          static_cast<gint>(event->y_root), event->time};
    }
    return FALSE;
  }
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& self = *static_cast<GtkWebviewWindow*>(data);
    if (self.press_.has_value() && self.press_->button == event->button) self.press_.reset();
    return FALSE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto& self = *static_cast<GtkWebviewWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origin_of(uri) == self.origin_) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The page never leaves its origin; web, mail and telephone links go to the desktop.
    webkit_policy_decision_ignore(decision);
    const std::string scheme = scheme_of(uri);
    if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        g_warning("could not open %s: %s", uri, error != nullptr ? error->message : "no handler");
        if (error != nullptr) g_error_free(error);
      }
    }
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer) {
    // The page's process ended under it: start it again rather than leave a blank window.
    webkit_web_view_reload(view);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto& self = *static_cast<GtkWebviewWindow*>(data);
    if (!self.open_) return;
    self.open_ = false;
    auto callbacks = std::move(self.closed_callbacks_);
    for (auto& callback : callbacks) {
      if (callback) callback();
    }
  }

  struct Press {
    guint button;
    gint x_root;
    gint y_root;
    guint32 time;
  };

  WindowConfig config_;
  PageSource page_;
  std::shared_ptr<MainQueue> queue_;
  CommandFn commands_;
  std::string origin_;
  GObjectPtr<GtkWindow> window_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  GObjectPtr<WebKitUserContentManager> content_;
  std::vector<SignalConnection> connections_;
  std::vector<std::function<void()>> closed_callbacks_;
  std::optional<Press> press_;
  bool open_ = false;
};

// The bw: scheme is registered once per process on the default web context; each request is
// answered by the window whose view asked.
void serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* window =
      view != nullptr
          ? static_cast<GtkWebviewWindow*>(g_object_get_data(G_OBJECT(view), "bw-window"))
          : nullptr;
  if (window == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page here");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  window->serve(request);
}

void ensure_scheme_registered() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  allow_automation_if_switched_on(context);
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), &serve_scheme,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure so the page is a secure context; CORS-enabled so module scripts marked crossorigin load.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
}

void GtkWebviewWindow::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedAsset* asset = nullptr;
  if (origin_of(uri) == kEmbeddedOrigin) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    asset = find_asset(page_.assets, path != nullptr ? path : "/");
  }
  std::string body;
  int status = 200;
  std::string_view type = "text/plain; charset=utf-8";
  if (asset == nullptr) {
    status = 404;
    body = "not found";
  } else if (auto bytes = decompress_asset(*asset); !bytes) {
    status = 500;
    body = bytes.error();
  } else {
    body = std::move(*bytes);
    type = mime_type_for(asset->path);
  }
  const auto size = static_cast<gint64>(body.size());
  GBytes* data = g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size());
  GObjectPtr<GInputStream> stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(data));
  g_bytes_unref(data);
  GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  if (asset != nullptr && type.starts_with("text/html") && !page_.content_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", page_.content_policy.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bw::Status GtkWebviewWindow::build(Application* app) {
  ensure_scheme_registered();
  window_ = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = window_.get();
  open_ = true;
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_default_size(window, config_.width, config_.height);
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config_.min_width;
    geometry.min_height = config_.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_resizable(window, config_.resizable);
  gtk_window_set_accept_focus(window, config_.focusable);
  gtk_window_set_focus_on_map(window, config_.focusable);
  if (config_.transparent) {
    // An RGBA visual lets a compositor show what lies behind the page's transparent corners.
    GdkScreen* screen = gtk_widget_get_screen(widget());
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
      gtk_widget_set_visual(widget(), visual);
    }
    gtk_widget_set_app_paintable(widget(), TRUE);
  }
  if (app != nullptr) gtk_application_add_window(app->gtk(), window);

  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  connections_.push_back(connect_signal(content_.get(), "script-message-with-reply-received::bw",
                                        &GtkWebviewWindow::on_message, this));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "bw",
                                                                              nullptr)) {
    return bw::fail("the page bridge could not be registered");
  }
  const std::string script = bridge_script(config_.label);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);
  webkit_user_script_unref(user_script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_.get(),
                                       "web-context", webkit_web_context_get_default(),
                                       "is-controlled-by-automation",
                                       static_cast<gboolean>(automation_switched_on()), nullptr));
  g_object_set_data(G_OBJECT(view_), "bw-window", this);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, config_.developer_tools);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (config_.transparent) {
    const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_widget_set_can_focus(GTK_WIDGET(view_), config_.focusable);
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  connections_.push_back(
      connect_signal(view_, "button-press-event", &GtkWebviewWindow::on_button_press, this));
  connections_.push_back(
      connect_signal(view_, "button-release-event", &GtkWebviewWindow::on_button_release, this));
  connections_.push_back(
      connect_signal(view_, "decide-policy", &GtkWebviewWindow::on_decide_policy, this));
  connections_.push_back(connect_signal(view_, "web-process-terminated",
                                        &GtkWebviewWindow::on_web_process_terminated, this));
  connections_.push_back(connect_signal(window, "destroy", &GtkWebviewWindow::on_destroy, this));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  const std::string address =
      page_.dev_url.empty() ? std::string(kEmbeddedOrigin) + "/" + page_.entry : page_.dev_url;
  webkit_web_view_load_uri(view_, address.c_str());
  // Realised while still hidden, so that it has its native window (and can be closed) before
  // it is first shown.
  gtk_widget_realize(widget());
  if (config_.visible) gtk_widget_show(widget());
  return {};
}

}  // namespace

bw::Result<std::shared_ptr<Window>> Window::create(Application* app, WindowConfig config,
                                                   PageSource page,
                                                   std::shared_ptr<MainQueue> queue,
                                                   CommandFn commands) {
  if (!queue) return bw::fail("a window needs the main-thread queue");
  auto window = std::make_shared<GtkWebviewWindow>(std::move(config), std::move(page),
                                                   std::move(queue), std::move(commands));
  if (auto built = window->build(app); !built) return bw::fail(built.error());
  return std::shared_ptr<Window>(std::move(window));
}

}  // namespace bw::host
