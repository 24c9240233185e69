#include "portal_standin.hpp"

#include <string_view>

namespace bw::host::testing {
namespace {

constexpr const char* kXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
  </interface>
</node>)xml";

// ":1.42" as the portal writes it in object paths: "1_42".
std::string path_element(std::string_view sender) {
  std::string element(sender.starts_with(':') ? sender.substr(1) : sender);
  for (char& c : element) {
    if (c == '.') c = '_';
  }
  return element;
}

std::string token_of(GVariant* options, const char* key) {
  const gchar* token = nullptr;
  return g_variant_lookup(options, key, "&s", &token) ? token : "";
}

}  // namespace

PortalStandin::PortalStandin(Options options) : options_(options) {
  node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  started_.wait(lock, [this] { return ready_; });
}

PortalStandin::~PortalStandin() {
  if (loop_ != nullptr) {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  thread_.join();
  g_dbus_node_info_unref(node_);
}

void PortalStandin::serve() {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address != nullptr) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  static const GDBusInterfaceVTable vtable{&PortalStandin::method_called, nullptr, nullptr, {}};
  if (bus_ != nullptr) {
    // Without GlobalShortcuts the portal still answers on its path, as wlroots' does.
    GDBusInterfaceInfo* served = g_dbus_node_info_lookup_interface(
        node_, options_.global_shortcuts ? "org.freedesktop.portal.GlobalShortcuts"
                                         : "org.freedesktop.portal.Settings");
    g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", served, &vtable,
                                      this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4U),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
      owned_ = result == 1;  // the primary owner
    }
  }
  loop_ = g_main_loop_new(context_, FALSE);
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  started_.notify_all();
  if (owned_) g_main_loop_run(loop_);
  if (bus_ != nullptr) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void PortalStandin::answer(GDBusMethodInvocation* invocation, const std::string& sender,
                           const std::string& token, guint32 code, GVariant* results) {
  const std::string request =
      "/org/freedesktop/portal/desktop/request/" + path_element(sender) + "/" + token;
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  g_dbus_connection_emit_signal(bus_, sender.c_str(), request.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), nullptr);
}

void PortalStandin::method_called(GDBusConnection*, const gchar* sender, const gchar* path,
                                  const gchar*, const gchar* method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation, gpointer data) {
  auto& self = *static_cast<PortalStandin*>(data);
  Call call{method, path, {}, {}, {}, {}, 0};
  const std::string_view name(method);
  if (name == "Close") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "CreateSession") {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    const std::string session = "/org/freedesktop/portal/desktop/session/" + path_element(sender) +
                                "/" + token_of(options, "session_handle_token");
    call.session = session;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (self.options_.session_response == 0) {
      static const GDBusInterfaceVTable vtable{&PortalStandin::method_called, nullptr, nullptr, {}};
      g_dbus_connection_register_object(
          self.bus_, session.c_str(),
          g_dbus_node_info_lookup_interface(self.node_, "org.freedesktop.portal.Session"), &vtable,
          &self, nullptr, nullptr);
      g_variant_builder_add(&results, "{sv}", "session_handle",
                            g_variant_new_string(session.c_str()));
      std::lock_guard lock(self.mutex_);
      self.last_session_ = session;
    }
    self.answer(invocation, sender, token_of(options, "handle_token"),
                self.options_.session_response, g_variant_builder_end(&results));
    g_variant_unref(options);
  } else if (name == "BindShortcuts") {
    const gchar* session = nullptr;
    GVariantIter* shortcuts = nullptr;
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&oa(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
    call.session = session;
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_loop(shortcuts, "(&s@a{sv})", &id, &properties)) {
      ++call.shortcuts;
      call.shortcut_id = id;
      call.description = token_of(properties, "description");
      call.trigger = token_of(properties, "preferred_trigger");
    }
    g_variant_iter_free(shortcuts);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (self.options_.bind_response == 0) {
      g_variant_builder_add_parsed(&results,
                                   "{'shortcuts', <[(%s, {'trigger_description': <%s>})]>}",
                                   call.shortcut_id.c_str(), "Ctrl+Shift+V");
    }
    self.answer(invocation, sender, token_of(options, "handle_token"), self.options_.bind_response,
                g_variant_builder_end(&results));
    g_variant_unref(options);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "not served here");
  }
  std::lock_guard lock(self.mutex_);
  self.calls_.push_back(std::move(call));
}

std::vector<PortalStandin::Call> PortalStandin::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<PortalStandin::Call> PortalStandin::calls_to(const std::string& method) const {
  std::vector<Call> found;
  for (auto& call : calls()) {
    if (call.method == method) found.push_back(call);
  }
  return found;
}

void PortalStandin::activate(const std::string& shortcut_id, bool release, std::string session) {
  struct Emit {
    PortalStandin* self;
    std::string session;
    std::string id;
    bool release;
  };
  if (session.empty()) {
    std::lock_guard lock(mutex_);
    session = last_session_;
  }
  // Before any session (or after a refused one) the signal names one that does not exist.
  if (session.empty()) session = "/org/freedesktop/portal/desktop/session/none/none";
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& emit = *static_cast<Emit*>(data);
        for (const char* signal : {"Activated", "Deactivated"}) {
          if (std::string_view(signal) == "Deactivated" && !emit.release) break;
          g_dbus_connection_emit_signal(
              emit.self->bus_, nullptr, "/org/freedesktop/portal/desktop",
              "org.freedesktop.portal.GlobalShortcuts", signal,
              g_variant_new("(ost@a{sv})", emit.session.c_str(), emit.id.c_str(),
                            static_cast<guint64>(g_get_monotonic_time() / 1000),
                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
              nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      new Emit{this, session, shortcut_id, release},
      [](gpointer data) { delete static_cast<Emit*>(data); });
}

}  // namespace bw::host::testing
