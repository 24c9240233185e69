// The paste target: plain Xlib, one thread; a paste key starts a conversion of CLIPBOARD, read by
// INCR when the owner sends it so.
#include "paste_target.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#undef Status

#include "bw/daemon/port/event_fd.hpp"

namespace bw::daemon::testing {

struct PasteTarget::Impl {
  Display* display = nullptr;
  Window window = None;
  Atom clipboard = None, target = None, property = None, incr = None;
  EventFd stop;  // declared before the thread, which polls it
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Press> presses;
  int pasted = 0;
  std::string last;

  // The X thread's own.
  bool incoming = false;
  std::string buffer;

  void finish(std::string bytes) {
    {
      const std::lock_guard lock(mutex);
      ++pasted;
      last = std::move(bytes);
    }
    changed.notify_all();
  }

  // Reads and deletes the property; false when it is missing.
  bool take_property(Atom& type, std::string& bytes) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1L << 28, True, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
      return false;
    }
    if (data != nullptr) {
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      bytes.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    return type != None;
  }

  void on_key(XKeyEvent& key) {
    const KeySym sym = XLookupKeysym(&key, 0);
    const char* name = XKeysymToString(sym);
    {
      const std::lock_guard lock(mutex);
      presses.push_back({name != nullptr ? name : "", key.state});
    }
    const bool paste = (sym == XK_v && (key.state & ControlMask) != 0) ||
                       (sym == XK_Insert && (key.state & ShiftMask) != 0);
    if (paste) XConvertSelection(display, clipboard, target, property, window, key.time);
  }

  void on_event(XEvent& event) {
    if (event.type == KeyPress) {
      on_key(event.xkey);
    } else if (event.type == SelectionNotify) {
      if (event.xselection.property == None) {
        finish({});
        return;
      }
      Atom type = None;
      std::string bytes;
      if (!take_property(type, bytes)) return;
      if (type == incr) {
        incoming = true;
        buffer.clear();
        return;
      }
      finish(std::move(bytes));
    } else if (event.type == PropertyNotify && incoming && event.xproperty.atom == property &&
               event.xproperty.state == PropertyNewValue) {
      Atom type = None;
      std::string chunk;
      if (!take_property(type, chunk)) return;
      if (chunk.empty()) {
        incoming = false;
        finish(std::move(buffer));
        buffer.clear();
        return;
      }
      buffer += chunk;
    }
  }

  // The next event, or nothing once the target is being stopped. XPending flushes what the
  // handlers sent.
  std::optional<XEvent> next_event() {
    while (XPending(display) == 0) {
      std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0},
                                pollfd{stop.get(), POLLIN, 0}};
      ::poll(fds.data(), fds.size(), -1);
      if ((fds[1].revents & POLLIN) != 0) return std::nullopt;
    }
    XEvent event;
    XNextEvent(display, &event);
    return event;
  }

  void run() {
    while (auto event = next_event()) on_event(*event);
  }

  ~Impl() {
    if (thread.joinable()) {
      stop.signal();
      thread.join();
    }
    if (display != nullptr) XCloseDisplay(display);
  }
};

PasteTarget::PasteTarget(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PasteTarget::~PasteTarget() = default;

Result<std::unique_ptr<PasteTarget>> PasteTarget::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (impl->display == nullptr) return fail("paste target: no display");
  Display* d = impl->display;
  impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
  impl->target = XInternAtom(d, options.target.c_str(), False);
  impl->property = XInternAtom(d, "_BW_PASTED", False);
  impl->incr = XInternAtom(d, "INCR", False);
  impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(d, impl->window,
               KeyPressMask | KeyReleaseMask | PropertyChangeMask | StructureNotifyMask);
  XClassHint hint{options.wm_class.data(), options.wm_class.data()};
  XSetClassHint(d, impl->window, &hint);
  XMapRaised(d, impl->window);
  XEvent event;
  XWindowEvent(d, impl->window, StructureNotifyMask, &event);
  while (event.type != MapNotify) XWindowEvent(d, impl->window, StructureNotifyMask, &event);
  XSetInputFocus(d, impl->window, RevertToParent, CurrentTime);
  XSync(d, False);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus != impl->window) return fail("paste target: did not get the keyboard focus");
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<PasteTarget>(new PasteTarget(std::move(impl)));
}

std::optional<std::string> PasteTarget::wait_pasted(int count,
                                                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, timeout, [&] { return impl_->pasted >= count; }))
    return std::nullopt;
  return impl_->last;
}

std::vector<PasteTarget::Press> PasteTarget::presses() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->presses;
}

Status fake_key(const std::string& keysym, bool down) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return fail("fake key: no display");
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym.c_str()));
  if (code != 0) XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  if (code == 0) return fail("fake key: no key " + keysym);
  return {};
}

}  // namespace bw::daemon::testing
