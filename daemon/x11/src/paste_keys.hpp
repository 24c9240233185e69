// Typing the paste key into the focused window with XTest: which key its program pastes the
// clipboard with, read from its WM_CLASS, and the wait for the user's own modifiers to be let go.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/port_options.hpp"
#include "bw/infra/result.hpp"
#include "x_headers.hpp"

namespace bw::daemon {

// The paste keys of a program whose window has class `res_class` and name `res_name`: the user's
// own table first, then the built-in terminals (Ctrl+Shift+V), else Ctrl+V. Matched without
// regard to case. Pure.
PasteKeys paste_keys_for(std::string_view res_name, std::string_view res_class,
                         const std::map<std::string, PasteKeys>& user_keys);

// Waits until no modifier key is held (at most `release_bound`), then presses and releases the
// paste keys of the focused window on `display`. Fails with kKeysHeldText when the modifiers
// stay held, with kCannotTypeText when the server has no XTEST or the keyboard lacks the keys.
Status type_paste_keys(Display* display, const std::map<std::string, PasteKeys>& user_keys,
                       std::chrono::milliseconds release_bound);

}  // namespace bw::daemon
