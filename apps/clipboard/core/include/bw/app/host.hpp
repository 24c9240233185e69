// What the application core needs from the window layer. The GTK host implements it; tests fake it.
// The core never includes GTK, WebKit or X11 headers: it sees the window only through this.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bw/infra/event_sink.hpp"
#include "bw/infra/result.hpp"

namespace bw::app {

enum class ShortcutState { Pressed, Released };

class Host : public infra::EventSink {
 public:
  // Any thread: runs `work` on the main thread, in the order posted.
  virtual void post_to_main(std::function<void()> work) = 0;

  // Main thread. Operations on the window `main`; each fails with the toolkit's text.
  virtual bool has_main_window() = 0;
  virtual Status unminimize_main() = 0;
  virtual Status show_main() = 0;
  virtual Status center_main() = 0;
  virtual Status focus_main() = 0;
  // The window icon from an encoded PNG picture.
  virtual Status set_main_icon(std::span<const std::uint8_t> png) = 0;

  // Main thread. The global-shortcut service. `accelerator` is already normalised
  // ("cmdorctrl+shift+v"). Parsing fails with the parser's text (a key name it does not know,
  // an empty token, a second key); registering fails with the service's text (for example the
  // X error when another client holds the combination). The handler runs on the main thread
  // for presses; releases may arrive from any thread.
  virtual Status check_shortcut(std::string_view accelerator) = 0;
  virtual Status register_shortcut(std::string_view accelerator,
                                   std::function<void(ShortcutState)> handler) = 0;
  virtual Status unregister_all_shortcuts() = 0;
  // Main thread. False where a registered combination cannot fire over every program (a Wayland
  // desktop that gives programs no global shortcut): the user then needs a desktop shortcut that
  // runs the program.
  virtual bool shortcut_system_wide() { return true; }

  // Main thread. True for the first summon of this host's window only: that one centres the
  // window, later ones leave a window the user moved where it is.
  bool take_first_summon() noexcept { return !std::exchange(summoned_, true); }

 private:
  bool summoned_ = false;
};

}  // namespace bw::app
