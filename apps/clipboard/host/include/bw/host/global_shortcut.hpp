// The global-shortcut service: system-wide key combinations grabbed on the X11 root window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::host {

// Modifier bits of a combination (the core X11 masks of the same meaning).
enum Modifier : std::uint32_t {
  kShift = 1U << 0,    // ShiftMask
  kControl = 1U << 2,  // ControlMask
  kAlt = 1U << 3,      // Mod1Mask
  kSuper = 1U << 6,    // Mod4Mask
};

struct Accelerator {
  std::uint32_t modifiers = 0;  // Modifier bits
  unsigned long keysym = 0;     // X key symbol of the one key
  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text (modifiers, then one key, joined by "+", any letter case, blanks
// around a token ignored). Modifiers: ctrl, control, alt, option, shift, super, cmd, command and
// cmdorctrl/cmdorcontrol/commandorctrl/commandorcontrol (Control here). Keys: A-Z, 0-9, F1-F24,
// Space, the punctuation keys , - . / ; ' [ ] \ ` =, and the names Enter, Tab, Escape,
// Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right. Fails with a
// text naming what is wrong. Any thread.
bw::Result<Accelerator> parse_accelerator(std::string_view text);

enum class KeyState { Pressed, Released };

class GlobalShortcuts {
 public:
  // Main thread, after GTK is initialised. On a display that is not X11 every registration
  // fails with a text saying so; nothing else changes.
  static std::unique_ptr<GlobalShortcuts> create();
  virtual ~GlobalShortcuts() = default;

  // Main thread. Grabs the combination on the root window, with and without NumLock and
  // CapsLock. `handler` runs on the main thread for each press and each release until the
  // combination is unregistered. Fails with the parser's text, or with the X error's text when
  // another client holds the combination (nothing stays grabbed then).
  virtual bw::Status register_shortcut(std::string_view accelerator,
                                       std::function<void(KeyState)> handler) = 0;
  // Main thread. Releases every combination registered here.
  virtual bw::Status unregister_all() = 0;
};

}  // namespace bw::host
