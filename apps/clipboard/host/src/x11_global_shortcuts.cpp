// X11 global shortcuts: passive key grabs on the root window, seen through a GDK event filter.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
// Xlib names a type "Status"; ours is bw::Status.
#undef Status

#include <array>
#include <string>
#include <vector>

#include "bw/host/global_shortcut.hpp"
#include "global_shortcut_services.hpp"

namespace bw::host {
namespace {

struct Grab {
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  std::function<void(KeyState)> handler;
  bool held = false;  // pressed and not yet released
};

std::string x_error_text(Display* display, int code) {
  std::array<char, 256> text{};
  XGetErrorText(display, code, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// The modifier bit that NumLock sets on this keyboard (usually Mod2).
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + i] == num_lock) {
        mask = 1U << static_cast<unsigned>(modifier);
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(GdkDisplay* display, bool system_wide)
      : gdk_display_(display), system_wide_(system_wide) {
    display_ = gdk_x11_display_get_xdisplay(display);
    root_ = DefaultRootWindow(display_);
    num_lock_ = num_lock_mask(display_);
    // Without this a held key repeats as release/press pairs; with it only presses repeat.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    gdk_window_add_filter(nullptr, &X11GlobalShortcuts::filter, this);
  }
  ~X11GlobalShortcuts() override {
    gdk_window_remove_filter(nullptr, &X11GlobalShortcuts::filter, this);
    (void)unregister_all();
  }

  bw::Status register_shortcut(std::string_view text,
                               std::function<void(KeyState)> handler) override {
    auto accelerator = parse_accelerator(text);
    if (!accelerator) return bw::fail(accelerator.error());
    const KeyCode keycode = XKeysymToKeycode(display_, accelerator->keysym);
    if (keycode == 0) {
      return bw::fail("no key of this keyboard produces '" + std::string(text) + "'");
    }
    const unsigned modifiers = accelerator->modifiers;
    for (const auto& grab : grabs_) {
      if (grab.keycode == keycode && grab.modifiers == modifiers) {
        return bw::fail("'" + std::string(text) + "' is already registered");
      }
    }
    gdk_x11_display_error_trap_push(gdk_display_);
    for (const unsigned extra : lock_variants()) {
      XGrabKey(display_, keycode, modifiers | extra, root_, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
    const int error = gdk_x11_display_error_trap_pop(gdk_display_);
    if (error != 0) {
      // Some variants may have been grabbed before the refusal: release them all.
      ungrab(keycode, modifiers);
      return bw::fail(x_error_text(display_, error));
    }
    grabs_.push_back(Grab{keycode, modifiers, std::move(handler), false});
    return {};
  }

  bw::Status unregister_all() override {
    for (const auto& grab : grabs_) ungrab(grab.keycode, grab.modifiers);
    grabs_.clear();
    return {};
  }

  bool system_wide() const override { return system_wide_; }

 private:
  std::array<unsigned, 4> lock_variants() const {
    return {0U, static_cast<unsigned>(LockMask), num_lock_, num_lock_ | LockMask};
  }

  void ungrab(KeyCode keycode, unsigned modifiers) {
    gdk_x11_display_error_trap_push(gdk_display_);
    for (const unsigned extra : lock_variants()) {
      XUngrabKey(display_, keycode, modifiers | extra, root_);
    }
    XSync(display_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto& self = *static_cast<X11GlobalShortcuts*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (event->xkey.window != self.root_) return GDK_FILTER_CONTINUE;
    const auto keycode = static_cast<KeyCode>(event->xkey.keycode);
    if (event->type == KeyRelease) {
      // The modifiers may be let go before the key, so a release belongs to whichever
      // combination was pressed with this key, whatever the state says now.
      for (std::size_t i = 0; i < self.grabs_.size(); ++i) {
        if (self.grabs_[i].keycode == keycode && self.grabs_[i].held) {
          self.grabs_[i].held = false;
          auto handler = self.grabs_[i].handler;
          if (handler) handler(KeyState::Released);
          return GDK_FILTER_REMOVE;
        }
      }
      return GDK_FILTER_CONTINUE;
    }
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    const unsigned state = event->xkey.state & relevant;
    for (std::size_t i = 0; i < self.grabs_.size(); ++i) {
      if (self.grabs_[i].keycode == keycode && self.grabs_[i].modifiers == state) {
        self.grabs_[i].held = true;
        // Copy: the handler may register or unregister shortcuts and so change grabs_.
        auto handler = self.grabs_[i].handler;
        if (handler) handler(KeyState::Pressed);
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* gdk_display_;
  bool system_wide_;
  Display* display_ = nullptr;
  Window root_ = 0;
  unsigned num_lock_ = 0;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(GdkDisplay* display, bool system_wide) {
  return std::make_unique<X11GlobalShortcuts>(display, system_wide);
}

}  // namespace bw::host
