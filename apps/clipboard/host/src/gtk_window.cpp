// The GTK window that holds the webview: its settings and geometry, edge resizing and window
// moves for undecorated windows, its icon, and the parts of the page it is built from (the
// scheme, the bridge, the link policy), each in a file of its own.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib names a type "Status"; ours is bw::Status.
#undef Status

#include <optional>
#include <string>
#include <vector>

#include "bw/host/application.hpp"
#include "bw/host/window.hpp"
#include "bw/infra/glib_owners.hpp"
#include "caret_rest.hpp"
#include "embedded_scheme.hpp"
#include "link_policy.hpp"
#include "uri_parts.hpp"
#include "web_context.hpp"
#include "webkit_automation.hpp"
#include "webkit_bridge.hpp"
#include "window_icon.hpp"

namespace bw::host {
namespace {

constexpr int kResizeBorder = 6;  // logical pixels along an undecorated window's edges

class GtkWebviewWindow final : public Window {
 public:
  GtkWebviewWindow(WindowConfig config, PageSource page)
      : config_(std::move(config)), page_(std::move(page)) {
    origin_ =
        page_.dev_url.empty() ? std::string(kEmbeddedOrigin) : origin_of(page_.dev_url.c_str());
  }

  ~GtkWebviewWindow() override {
    caret_rest_.reset();
    connections_.clear();
    if (open_ && window_) gtk_widget_destroy(widget());
  }

  // Main thread.
  bw::Status build(Application* app, std::shared_ptr<MainQueue> queue, CommandFn commands);

  bool is_open() const override { return open_; }

  void join(Application& app) override {
    if (open_) gtk_application_add_window(app.gtk(), window_.get());
  }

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
    auto sizes = icon_sizes(png);
    if (!sizes) return bw::fail(sizes.error());
    GList* list = nullptr;  // borrows the pictures; GTK keeps references of its own
    for (auto it = sizes->rbegin(); it != sizes->rend(); ++it)
      list = g_list_prepend(list, it->get());
    gtk_window_set_icon_list(window_.get(), list);
    g_list_free(list);
    return {};
  }

  void emit(std::string_view event, std::string_view payload_json) override {
    bridge_->emit(event, payload_json);
  }

  void evaluate(std::string script, std::function<void(bw::Result<std::string>)> done) override {
    if (!open_) {
      if (done) done(bw::fail("the window is closed"));
      return;
    }
    bridge_->evaluate(script, std::move(done));
  }

  void on_closed(std::function<void()> callback) override {
    closed_callbacks_.push_back(std::move(callback));
  }

  unsigned long native_id() const override {
    if (!open_) return 0;
    GdkWindow* native = gtk_widget_get_window(widget());
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return 0;
    return gdk_x11_window_get_xid(native);
  }

  std::string_view page_origin() const override { return origin_; }

 private:
  static bw::Status closed() { return bw::fail("the window is closed"); }
  GtkWidget* widget() const { return GTK_WIDGET(window_.get()); }

  void apply_settings();
  bw::Status build_view(std::shared_ptr<MainQueue> queue, CommandFn commands);

  // window.__bw.window.<op>() from the page.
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

  // A primary press on an edge resizes; any other is kept for a drag region's startDragging.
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

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer) {
    // The page's process ended under it: start it again rather than leave a blank window.
    webkit_web_view_reload(view);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto& self = *static_cast<GtkWebviewWindow*>(data);
    if (!self.open_) return;
    self.open_ = false;
    self.bridge_->attach(nullptr);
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
  PageSource page_;  // the scheme serves the view from here
  std::string origin_;
  infra::GObjectPtr<GtkWindow> window_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::shared_ptr<WebkitBridge> bridge_;
  std::vector<infra::SignalConnection> connections_;
  std::unique_ptr<CaretRest> caret_rest_;
  std::vector<std::function<void()>> closed_callbacks_;
  std::optional<Press> press_;
  bool open_ = false;
};

void GtkWebviewWindow::apply_settings() {
  GtkWindow* window = window_.get();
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
}

bw::Status GtkWebviewWindow::build_view(std::shared_ptr<MainQueue> queue, CommandFn commands) {
  auto bridge = WebkitBridge::create(config_.label, origin_, std::move(queue), std::move(commands),
                                     [this](std::string_view op) { return window_op(op); });
  if (!bridge) return bw::fail(bridge.error());
  bridge_ = std::move(*bridge);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                       bridge_->content(), "web-context", shared_web_context(),
                                       "is-controlled-by-automation",
                                       static_cast<gboolean>(automation_switched_on()), nullptr));
  bridge_->attach(view_);
  serve_page_to(view_, &page_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, config_.developer_tools);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One small page without animations draws in software in a fraction of a frame; the GPU
  // compositor would cost the web process a GL context and its buffers (about 60 MiB, a third
  // of its memory) and a composited redraw of the whole window at every caret blink.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (config_.transparent) {
    const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_widget_set_can_focus(GTK_WIDGET(view_), config_.focusable);
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  connections_.push_back(
      infra::connect_signal(view_, "button-press-event", &on_button_press, this));
  connections_.push_back(
      infra::connect_signal(view_, "button-release-event", &on_button_release, this));
  connections_.push_back(keep_on_origin(view_, &origin_));
  connections_.push_back(
      infra::connect_signal(view_, "web-process-terminated", &on_web_process_terminated, this));
  return {};
}

bw::Status GtkWebviewWindow::build(Application* app, std::shared_ptr<MainQueue> queue,
                                   CommandFn commands) {
  window_ = infra::retain_object(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  open_ = true;
  apply_settings();
  if (app != nullptr) gtk_application_add_window(app->gtk(), window_.get());
  if (auto built = build_view(std::move(queue), std::move(commands)); !built) return built;
  connections_.push_back(infra::connect_signal(window_.get(), "destroy", &on_destroy, this));
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (config_.focusable) caret_rest_ = CaretRest::attach(window_.get(), view_);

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
  auto window = std::make_shared<GtkWebviewWindow>(std::move(config), std::move(page));
  if (auto built = window->build(app, std::move(queue), std::move(commands)); !built) {
    return bw::fail(built.error());
  }
  return std::shared_ptr<Window>(std::move(window));
}

}  // namespace bw::host
