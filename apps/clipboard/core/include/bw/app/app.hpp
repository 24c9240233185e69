// The window program's entry points: the command table the bridge calls and the start-up steps
// that run once the window `main` exists.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "bw/app/command_handler.hpp"
#include "bw/app/host.hpp"
#include "bw/infra/version.hpp"

namespace bw::client {
class Runtime;
}

namespace bw::app {

inline constexpr std::string_view kAppName = "Clipboard";
inline constexpr std::string_view kVersion = infra::kProductVersion;

// Main thread. The commands the page may call, by the names of the page's bridge types.
// Synchronous commands answer on the main thread; history commands run as tasks on `runtime` and
// answer from its threads. The table keeps `host` alive and refers to `runtime`, which must outlive
// it.
std::unique_ptr<CommandHandler> make_command_table(std::shared_ptr<Host> host,
                                                   bw::client::Runtime& runtime);

// Any thread. The names the command table answers, in table order.
std::span<const std::string_view> command_names() noexcept;

// Main thread, once, after the window `main` exists: installs the crash reporter with the host as
// its sink and, for a copy installed below the storage root, refreshes its desktop, menu and
// autostart entries (with `icon_png` as their icon), makes sure the program's folder exists, sets
// the window icon from `icon_png` (the encoded 512x512 PNG the host embeds; an empty span leaves
// the icon alone), starts the lease keeper and the clipboard relay as detached tasks on `runtime`,
// then loads the settings and registers the summon shortcut, logging the outcome or reporting the
// failure to the page.
void setup_app(std::shared_ptr<Host> host, bw::client::Runtime& runtime,
               std::span<const std::uint8_t> icon_png);

// Main thread. A second start of the program hands over to the running one, which summons its
// window as if the shortcut had been pressed.
void on_second_instance(Host& host);

}  // namespace bw::app
