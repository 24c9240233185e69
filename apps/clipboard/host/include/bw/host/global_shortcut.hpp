// The global-shortcut service: system-wide key combinations, through the desktop portal's
// GlobalShortcuts on a Wayland session that offers it, else grabbed on the X11 root window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
// around a token ignored), knowing the modifier and key names of bw/infra/accelerator.hpp: A-Z,
// 0-9, F1-F24, Space, the punctuation keys , - . / ; ' [ ] \ ` =, Enter, Tab, Escape, the arrows
// and the like. Fails with a text naming what is wrong. Any thread.
bw::Result<Accelerator> parse_accelerator(std::string_view text);

enum class KeyState { Pressed, Released };

// A registration that fails after register_shortcut returned (the portal answers later): the
// accelerator as registered and the service's text. Main thread.
using LateFailure = std::function<void(std::string_view accelerator, std::string_view why)>;

// The portal's trigger notation (the XDG shortcuts notation) of a combination:
// "CTRL+SHIFT+v", "ALT+space", "LOGO+F5". Pure.
std::string portal_trigger(const Accelerator& accelerator);

class GlobalShortcuts {
 public:
  // Main thread, after GTK is initialised. Picks the service for this session:
  // - a Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland) whose bus has the desktop
  //   portal: the portal's GlobalShortcuts, falling back to the X11 grab below when the portal
  //   turns out to have no such interface;
  // - an X11 display (an X11 session, or XWayland under a Wayland session without the portal):
  //   the X11 grab; under Wayland it fires only while an X11 window has the focus, which is
  //   still worth having, and system_wide() says so;
  // - neither: every registration fails with a text saying so; nothing else changes.
  static std::unique_ptr<GlobalShortcuts> create(LateFailure on_late_failure = {});
  virtual ~GlobalShortcuts() = default;

  // Main thread. X11: grabs the combination on the root window, with and without NumLock and
  // CapsLock; fails with the parser's text, or with the X error's text when another client
  // holds the combination (nothing stays grabbed then). Portal: fails only with the parser's
  // text; the portal's session and binding follow asynchronously and a refusal reaches
  // `on_late_failure`. `handler` runs on the main thread for each press and each release until
  // the combination is unregistered.
  virtual bw::Status register_shortcut(std::string_view accelerator,
                                       std::function<void(KeyState)> handler) = 0;
  // Main thread. Releases every combination registered here.
  virtual bw::Status unregister_all() = 0;
  // Main thread. False where a registered combination cannot fire over every program of the
  // session (a Wayland session without the portal's GlobalShortcuts, where the X11 grab fires
  // only over XWayland windows) or where there is no service at all: the desktop gives programs
  // no global shortcut, and the user needs a desktop shortcut that runs the program.
  virtual bool system_wide() const = 0;
};

}  // namespace bw::host
