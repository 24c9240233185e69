// The second start's side of GApplication's command line over D-Bus: the call a second start of
// the window program's GtkApplication would make, made here with GIO alone so that a second start
// never loads the toolkit or the web engine. The running copy cannot tell the two apart.
#include "hand_over.hpp"

#include <gio/gio.h>

#include <string>

#include "bw/infra/glib_owners.hpp"

namespace bw::clipboard {
namespace {

// Where an application exports itself: its id with '.' as '/' and '-' as '_'.
std::string object_path(std::string_view id) {
  std::string path = "/";
  for (char c : id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// What a second start sends beside its arguments: its working folder, and the desktop's start
// notice, which the running copy's toolkit takes over.
GVariant* platform_data() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const infra::GCharPtr folder(g_get_current_dir());
  g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring(folder.get()));
  const char* notice = g_getenv("DESKTOP_STARTUP_ID");
  if (notice != nullptr && g_utf8_validate(notice, -1, nullptr))
    g_variant_builder_add(&builder, "{sv}", "desktop-startup-id", g_variant_new_string(notice));
  return g_variant_builder_end(&builder);
}

}  // namespace

std::optional<int> hand_over_to_running_copy(std::string_view id, int argc, char** argv) {
  // The process's one connection to the session bus: kept, so that the window program's claim
  // on the bus reuses it instead of connecting again.
  static const infra::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return std::nullopt;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_BYTESTRING_ARRAY);
  for (int i = 0; i < argc; ++i)
    g_variant_builder_add_value(&arguments, g_variant_new_bytestring(argv[i]));
  const std::string name(id);
  // Without a copy that holds the name the bus answers at once that nobody does; the running copy
  // answers once it has summoned its window, however long that takes, as its own second start
  // would wait.
  const infra::GVariantPtr answer(g_dbus_connection_call_sync(
      bus.get(), name.c_str(), object_path(id).c_str(), "org.gtk.Application", "CommandLine",
      g_variant_new("(o@aay@a{sv})", "/org/gtk/Application/CommandLine",
                    g_variant_builder_end(&arguments), platform_data()),
      G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, nullptr));
  if (!answer) return std::nullopt;
  gint32 status = 0;
  g_variant_get(answer.get(), "(i)", &status);
  return status;
}

}  // namespace bw::clipboard
