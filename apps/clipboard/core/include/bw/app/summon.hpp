// The summon shortcut: registering it with the host's global-shortcut service, its handler and
// the summon action that brings the window `main` to the front.
#pragma once

#include <string_view>

#include "bw/app/host.hpp"
#include "bw/infra/result.hpp"

namespace bw::app {

// Main thread. Releases every shortcut of this program first, then normalises `accelerator` and
// registers it with on_summon_shortcut as its handler. Fails with "invalid shortcut: <parser
// text>" or "could not register shortcut '<accelerator as given>': <service text>"; after a
// failure no summon shortcut is registered. `host` must outlive the registration.
Status register_shortcut(Host& host, std::string_view accelerator);

// The shortcut's handler. Presses (main thread) log "summon hotkey pressed" and summon the
// window; releases (any thread) do nothing.
void on_summon_shortcut(Host& host, ShortcutState state);

// Main thread. Unminimises, shows, centres on the first summon of the process only, focuses and
// emits "clipboard://summoned" with a null payload. Each step's failure is skipped; without the
// window `main` nothing happens.
void summon_window(Host& host);

// Main thread, at start-up: loads the settings, registers the stored shortcut and logs
// "shortcut registered: <text>", or reports "Shortcut '<text>' could not be registered: <why>"
// to the log and the page.
void register_startup_shortcut(Host& host);

}  // namespace bw::app
