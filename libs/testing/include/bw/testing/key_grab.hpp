// Another X client, for the tests of global shortcuts: the X server grants a passive key grab on
// the root window only while no other client holds the same combination, so a grab this client
// gets shows that nobody else holds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Xlib's display type, declared here so the tests' own headers need not see Xlib's macros.
struct _XDisplay;

namespace bw::testing {

class KeyGrabber {
 public:
  // Connects to $DISPLAY; the connection ends with the object, and with it every grab it holds.
  KeyGrabber();

  bool connected() const noexcept { return display_ != nullptr; }
  // True when the X server granted `keysym` with exactly `modifiers` (X modifier masks).
  bool grab(unsigned long keysym, unsigned modifiers);
  // The lock-key variants of `keysym` with `modifiers` that the server refused this client, by
  // name ("none", "CapsLock", "NumLock", "CapsLock+NumLock"); empty when it granted them all.
  std::vector<std::string> refused_lock_variants(unsigned long keysym, unsigned modifiers);

 private:
  struct Disconnect {
    void operator()(_XDisplay* display) const noexcept;
  };
  std::unique_ptr<_XDisplay, Disconnect> display_;
};

}  // namespace bw::testing
