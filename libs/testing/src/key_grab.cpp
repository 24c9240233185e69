// Key grabs of a second X client, with the server's refusal caught by an error handler.
#include "bw/testing/key_grab.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace bw::testing {

namespace {

// Set while a grab waits for the server's verdict; errors of other connections (a toolkit's in
// the same process) go on to the handler that was installed before.
Display* g_grabbing = nullptr;
bool g_refused = false;
XErrorHandler g_previous = nullptr;

int on_error(Display* display, XErrorEvent* event) {
  if (display == g_grabbing) {
    g_refused = true;
    return 0;
  }
  return g_previous != nullptr ? g_previous(display, event) : 0;
}

}  // namespace

KeyGrabber::KeyGrabber() : display_(XOpenDisplay(nullptr)) {}

void KeyGrabber::Disconnect::operator()(Display* display) const noexcept {
  XCloseDisplay(display);
}

bool KeyGrabber::grab(unsigned long keysym, unsigned modifiers) {
  Display* display = display_.get();
  if (display == nullptr) return false;
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  if (keycode == 0) return false;
  XSync(display, False);
  g_grabbing = display;
  g_refused = false;
  g_previous = XSetErrorHandler(&on_error);
  XGrabKey(display, keycode, modifiers, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(g_previous);
  g_grabbing = nullptr;
  return !g_refused;
}

std::vector<std::string> KeyGrabber::refused_lock_variants(unsigned long keysym,
                                                           unsigned modifiers) {
  const unsigned num_lock =
      display_ != nullptr ? XkbKeysymToModifiers(display_.get(), XK_Num_Lock) : Mod2Mask;
  const std::array<std::pair<const char*, unsigned>, 4> variants{{
      {"none", 0U},
      {"CapsLock", static_cast<unsigned>(LockMask)},
      {"NumLock", num_lock},
      {"CapsLock+NumLock", num_lock | LockMask},
  }};
  std::vector<std::string> refused;
  for (const auto& [name, extra] : variants) {
    if (!grab(keysym, modifiers | extra)) refused.emplace_back(name);
  }
  return refused;
}

}  // namespace bw::testing
