// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts): one
// session per registered combination (the portal binds a session's shortcuts once only, so a new
// combination closes the session and opens another), bound as the shortcut "summon" with the
// combination as its preferred trigger; the portal's Activated and Deactivated signals are the
// press and the release. Every call is asynchronous on the default main context, so a portal that
// shows the user a dialog (or is being started) never holds up the window.
#include <X11/Xlib.h>
#include <gio/gio.h>
// Xlib names a type "Status"; ours is bw::Status.
#undef Status

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "bw/host/global_shortcut.hpp"
#include "bw/infra/glib_owners.hpp"
#include "bw/infra/log.hpp"
#include "global_shortcut_services.hpp"

namespace bw::host {

std::string portal_trigger(const Accelerator& accelerator) {
  std::string trigger;
  // The notation's modifier names, in the order the desktops print them.
  if ((accelerator.modifiers & kControl) != 0) trigger += "CTRL+";
  if ((accelerator.modifiers & kAlt) != 0) trigger += "ALT+";
  if ((accelerator.modifiers & kShift) != 0) trigger += "SHIFT+";
  if ((accelerator.modifiers & kSuper) != 0) trigger += "LOGO+";
  // Keys are named by their key symbol names, which XKB shares with X11 ("v", "F5", "Return").
  const char* key = XKeysymToString(accelerator.keysym);
  trigger += key != nullptr ? key : "";
  return trigger;
}

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "summon";
constexpr const char* kDescription = "Show the clipboard history";

std::string response_text(guint32 code) {
  switch (code) {
    case 1:
      return "the desktop bound no shortcut: the request was cancelled";
    case 2:
      return "the desktop bound no shortcut: its portal reported a failure";
    default:
      return fmt::format("the desktop bound no shortcut: its portal answered {}", code);
  }
}

class PortalGlobalShortcuts;

// What an asynchronous step needs when it comes back: the object, unless it is gone, and the
// registration it belongs to, so that answers for a replaced registration are dropped.
struct Pending {
  std::weak_ptr<PortalGlobalShortcuts*> owner;
  unsigned generation = 0;
};

class PortalGlobalShortcuts final : public GlobalShortcuts {
 public:
  PortalGlobalShortcuts(GDBusConnection* bus, std::unique_ptr<GlobalShortcuts> fallback,
                        LateFailure on_late_failure)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
        fallback_(std::move(fallback)),
        on_late_failure_(std::move(on_late_failure)),
        self_(std::make_shared<PortalGlobalShortcuts*>(this)) {
    const char* unique = g_dbus_connection_get_unique_name(bus_.get());
    // The portal names requests and sessions after the caller's unique name: ":1.42" is "1_42".
    std::string sender = unique != nullptr ? unique : "";
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    sender_ = sender;
  }
  ~PortalGlobalShortcuts() override {
    (void)unregister_all();
    self_.reset();
  }

  bw::Status register_shortcut(std::string_view text,
                               std::function<void(KeyState)> handler) override {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return bw::fail(accelerator.error());
    if (no_portal_) return register_fallback(text, std::move(handler));
    if (handler_) return bw::fail("'" + std::string(text) + "' is already registered");
    accelerator_ = std::string(text);
    trigger_ = portal_trigger(*accelerator);
    handler_ = std::move(handler);
    ++generation_;
    create_session();
    return {};
  }

  bw::Status unregister_all() override {
    ++generation_;
    end_session();
    handler_ = nullptr;
    held_ = false;
    if (no_portal_ && fallback_) return fallback_->unregister_all();
    return {};
  }

  bool system_wide() const override {
    if (no_portal_) return fallback_ ? fallback_->system_wide() : false;
    // A refusal (the user cancelled the desktop's dialog) is no lack of the service: the
    // combination can be set again, and the refusal was reported.
    return true;
  }

 private:
  // ---- requests ----

  std::string next_token() { return fmt::format("bw_{}", ++tokens_); }
  std::string request_path(const std::string& token) const {
    return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_, token);
  }

  // Subscribes to the Response of the request the portal will create at `path` before the call
  // is made, so that an answer sent at once is not missed.
  void await_response(const std::string& path,
                      void (*on_response)(PortalGlobalShortcuts&, guint32, GVariant*)) {
    drop_request();
    on_response_ = on_response;
    request_path_ = path;
    request_signal_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalGlobalShortcuts::response_arrived, this, nullptr);
  }
  void drop_request() {
    if (request_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), request_signal_);
    request_signal_ = 0;
    request_path_.clear();
  }

  static void response_arrived(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer data) {
    auto& self = *static_cast<PortalGlobalShortcuts*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    auto* on_response = self.on_response_;
    self.drop_request();
    if (on_response != nullptr) on_response(self, code, results);
    g_variant_unref(results);
  }

  // Calls a method that answers through the request awaited last; `on_error` runs when the
  // call itself fails.
  void call(const char* method, GVariant* parameters,
            void (*on_error)(PortalGlobalShortcuts&, GError* error)) {
    struct Call {
      Pending pending;
      std::string expected;  // the request path subscribed to
      void (*on_error)(PortalGlobalShortcuts&, GError*);
    };
    auto* pending = new Call{{self_, generation_}, request_path_, on_error};
    g_dbus_connection_call(
        bus_.get(), kPortalName, kPath, kInterface, method, parameters, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> context(static_cast<Call*>(data));
          infra::GErrorPtr error;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, infra::out(error));
          auto owner = context->pending.owner.lock();
          if (owner && (*owner)->generation_ == context->pending.generation) {
            if (reply != nullptr) {
              (*owner)->follow_handle(reply, context->expected);
            } else if ((*owner)->request_path_ == context->expected) {
              (*owner)->drop_request();
              context->on_error(**owner, error.get());
            }
          }
          if (reply != nullptr) g_variant_unref(reply);
        },
        pending);
  }

  // The handle the portal gave: older portals chose their own, so a subscription still waiting
  // for `expected` follows it.
  void follow_handle(GVariant* reply, const std::string& expected) {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (handle != nullptr && request_signal_ != 0 && request_path_ == expected &&
        expected != handle) {
      await_response(handle, on_response_);
    }
  }

  // ---- the session and the binding ----

  void create_session() {
    const std::string token = next_token();
    session_token_ = next_token();
    await_response(request_path(token), &PortalGlobalShortcuts::session_created);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token_.c_str()));
    call("CreateSession", g_variant_new("(a{sv})", &options),
         // A call that fails outright (no GlobalShortcuts on wlroots' portal, a portal that
         // cannot be started) means no session from this portal at all: the X grab serves.
         [](PortalGlobalShortcuts& self, GError* error) { self.portal_missing(error); });
  }

  static void session_created(PortalGlobalShortcuts& self, guint32 code, GVariant* results) {
    if (code != 0) return self.fail_late(response_text(code));
    const gchar* handle = nullptr;
    if (!g_variant_lookup(results, "session_handle", "&s", &handle) &&
        !g_variant_lookup(results, "session_handle", "&o", &handle)) {
      return self.fail_late("the desktop portal opened a shortcut session without naming it");
    }
    self.session_path_ = handle;
    self.listen();
    self.bind();
  }

  // Every session's signals come from the one portal object; key_event keeps this session's.
  void listen() {
    for (auto [signal, id] :
         {std::pair{"Activated", &activated_}, {"Deactivated", &deactivated_}}) {
      *id = g_dbus_connection_signal_subscribe(bus_.get(), kPortalName, kInterface, signal, kPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                               &PortalGlobalShortcuts::key_event, this, nullptr);
    }
  }

  void bind() {
    const std::string token = next_token();
    await_response(request_path(token), &PortalGlobalShortcuts::bound);
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(kDescription));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                          g_variant_new_string(trigger_.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    call("BindShortcuts",
         g_variant_new("(oa(sa{sv})sa{sv})", session_path_.c_str(), &shortcuts, "", &options),
         [](PortalGlobalShortcuts& self, GError* error) {
           self.fail_late(fmt::format("the desktop portal refused the shortcut: {}",
                                      infra::error_text(error, "no reason given")));
         });
  }

  static void bound(PortalGlobalShortcuts& self, guint32 code, GVariant* results) {
    if (code != 0) return self.fail_late(response_text(code));
    // The desktop may have chosen another trigger than the one preferred; log what it says.
    std::string described;
    GVariantIter* shortcuts = nullptr;
    if (g_variant_lookup(results, "shortcuts", "a(sa{sv})", &shortcuts)) {
      const gchar* id = nullptr;
      GVariant* properties = nullptr;
      while (g_variant_iter_loop(shortcuts, "(&s@a{sv})", &id, &properties)) {
        const gchar* text = nullptr;
        if (std::string_view(id) == kShortcutId &&
            g_variant_lookup(properties, "trigger_description", "&s", &text)) {
          described = text;
        }
      }
      g_variant_iter_free(shortcuts);
    }
    infra::log_info("rs", fmt::format("the desktop portal bound the summon shortcut{}",
                                      described.empty() ? "" : " to " + described));
  }

  static void key_event(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
    auto& self = *static_cast<PortalGlobalShortcuts*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (self.session_path_ != session || std::string_view(id) != kShortcutId) return;
    const bool press = std::string_view(signal) == "Activated";
    // A release without its press (the binding changed in between) is dropped.
    if (!press && !self.held_) return;
    self.held_ = press;
    // Copy: the handler may register or unregister shortcuts and so replace handler_.
    auto handler = self.handler_;
    if (handler) handler(press ? KeyState::Pressed : KeyState::Released);
  }

  void end_session() {
    drop_request();
    for (guint* id : {&activated_, &deactivated_}) {
      if (*id != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), *id);
      *id = 0;
    }
    if (!session_path_.empty()) {
      g_dbus_connection_call(bus_.get(), kPortalName, session_path_.c_str(),
                             "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    session_path_.clear();
  }

  // ---- failures ----

  void fail_late(const std::string& why) {
    end_session();
    handler_ = nullptr;
    held_ = false;
    if (on_late_failure_) on_late_failure_(accelerator_, why);
  }

  void portal_missing(const GError* error) {
    infra::log_info("rs", fmt::format("no global shortcuts from the desktop portal ({}); {}",
                                      infra::error_text(error, "no reason given"),
                                      fallback_ ? "using the XWayland key grab" : "none at all"));
    no_portal_ = true;
    auto handler = std::exchange(handler_, nullptr);
    if (auto registered = register_fallback(accelerator_, std::move(handler)); !registered) {
      if (on_late_failure_) on_late_failure_(accelerator_, registered.error());
    }
  }

  bw::Status register_fallback(std::string_view text, std::function<void(KeyState)> handler) {
    if (fallback_) return fallback_->register_shortcut(text, std::move(handler));
    return bw::fail(
        "this Wayland desktop gives programs no global shortcut (its desktop portal offers no "
        "GlobalShortcuts, and there is no XWayland for a key grab)");
  }

  infra::GObjectPtr<GDBusConnection> bus_;
  std::unique_ptr<GlobalShortcuts> fallback_;
  LateFailure on_late_failure_;
  std::shared_ptr<PortalGlobalShortcuts*> self_;  // what pending calls hold weakly
  std::string sender_;
  unsigned generation_ = 0;
  unsigned tokens_ = 0;

  std::string accelerator_;
  std::string trigger_;
  std::function<void(KeyState)> handler_;
  bool held_ = false;
  bool no_portal_ = false;  // the portal has no GlobalShortcuts: the fallback serves

  guint request_signal_ = 0;
  std::string request_path_;
  void (*on_response_)(PortalGlobalShortcuts&, guint32, GVariant*) = nullptr;

  std::string session_token_;
  std::string session_path_;
  guint activated_ = 0;
  guint deactivated_ = 0;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_portal_global_shortcuts(
    GDBusConnection* bus, std::unique_ptr<GlobalShortcuts> fallback, LateFailure on_late_failure) {
  return std::make_unique<PortalGlobalShortcuts>(bus, std::move(fallback),
                                                 std::move(on_late_failure));
}

}  // namespace bw::host
