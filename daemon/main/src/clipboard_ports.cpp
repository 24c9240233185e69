// The table of clipboard ports: a new port adds its line to kPorts.
#include "clipboard_ports.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "bw/daemon/port_options.hpp"
#include "bw/daemon/wayland_clipboard_port.hpp"
#include "bw/daemon/x11_clipboard_port.hpp"
#include "bw/infra/log.hpp"

namespace bw::daemon {

namespace {

struct PortEntry {
  std::string_view through;  // what the log says the clipboard is watched through
  const char* display_variable;
  std::string_view log_tag;    // the tag of the port's notes in the log
  bool tells_clear_from_exit;  // and names the program that copied
  Result<std::unique_ptr<ClipboardPort>> (*open)(PortOptions options);
};

// A Wayland session whose compositor offers data-control is watched natively; elsewhere (no
// Wayland, or GNOME, which offers no such protocol) through X11, XWayland included.
constexpr std::array kPorts{
    PortEntry{"the Wayland compositor's data-control protocol", "WAYLAND_DISPLAY", "wayland", false,
              make_wayland_clipboard_port},
    PortEntry{"X11", "DISPLAY", "x11", true,
              [](PortOptions o) { return make_x11_clipboard_port({.common = std::move(o)}); }},
};

// " (VARIABLE=value)" where the port's display variable is set, for the log.
std::string display_of(const PortEntry& entry) {
  const char* value = std::getenv(entry.display_variable);
  if (value == nullptr || *value == '\0') return {};
  return fmt::format(" ({}={})", entry.display_variable, value);
}

}  // namespace

Result<DesktopClipboard> open_desktop_clipboard(const PortSettings& settings, PortInUse* in_use) {
  std::string passed_over;  // why the ports tried before were not used
  for (const PortEntry& entry : kPorts) {
    PortOptions options;
    options.log = [tag = entry.log_tag](std::string_view level, std::string_view message) {
      // Words of other programs (owner names, file names) end up in these lines; the log
      // writer escapes them.
      infra::log_line(level, tag, message);
    };
    options.ignore_programs = settings.ignore_programs;
    options.watch_primary = settings.watch_primary;
    options.paste_keys = settings.paste_keys;
    auto port = entry.open(std::move(options));
    if (port) {
      if (in_use) {
        const char* display = std::getenv(entry.display_variable);
        *in_use = {std::string(entry.log_tag), display ? display : ""};
      }
      infra::log_info("rs", fmt::format("watching the clipboard through {}{}{}{}", entry.through,
                                        display_of(entry),
                                        passed_over.empty() ? "" : "; passed over: ", passed_over));
      if (!entry.tells_clear_from_exit && !settings.ignore_programs.empty()) {
        infra::log_info("rs", fmt::format("ignore_programs cannot apply to {}: it never names the "
                                          "program that copied",
                                          entry.through));
      }
      return DesktopClipboard{std::move(*port), entry.tells_clear_from_exit};
    }
    passed_over += fmt::format("{}{}{}: {}", passed_over.empty() ? "" : "; ", entry.through,
                               display_of(entry), port.error());
  }
  return fail(passed_over);
}

}  // namespace bw::daemon
