// The test owner: plain Xlib, one thread, answers TARGETS and each listed target.
#include "test_owner.hpp"

#include "xclip.hpp"

// After bw::Status: Xlib defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

namespace bw::daemon::testing {

namespace {

// A requestor may vanish under an answer (the port gives a slow transfer up by dropping the
// window), which real owners shrug off: errors on an owner's connection are ignored, others go
// to whichever handler was there before.
std::mutex g_owners_mutex;
// Displays whose X errors the handler swallows, guarded by g_owners_mutex: each owner's display is
// added in start and removed in its destructor.
std::vector<Display*> g_owner_displays;
// The handler in place when ours was installed; errors on any other connection are passed to it.
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_handler_once;

// Xlib keeps one error handler for the whole process, so it sees errors from every connection; the
// display pointer is looked up under the mutex to tell a test owner's connection from the rest.
int on_owner_error(Display* display, XErrorEvent* event) {
  {
    const std::lock_guard lock(g_owners_mutex);
    if (std::find(g_owner_displays.begin(), g_owner_displays.end(), display) !=
        g_owner_displays.end()) {
      return 0;
    }
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

void watch_errors(Display* display, bool on) {
  // Installed once, on the first owner; later calls only edit the list, and the handler stays
  // installed after every owner is gone.
  std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(&on_owner_error); });
  const std::lock_guard lock(g_owners_mutex);
  if (on) {
    g_owner_displays.push_back(display);
  } else {
    std::erase(g_owner_displays, display);
  }
}

}  // namespace

// State of one owner. start fills the plain fields before the thread begins; after that only the
// owner thread touches them, while the atomics and eventfds are shared with the TestOwner methods.
struct TestOwner::Impl {
  Display* display = nullptr;
  Window window = None;
  Atom clipboard = None;
  Atom targets_atom = None;
  // Each target's name atom with its description; type_atoms holds the property type for the same
  // index.
  std::vector<std::pair<Atom, Target>> targets;
  std::vector<Atom> type_atoms;
  bool silent = false;
  std::chrono::milliseconds answer_delay{0};
  std::size_t unknown_targets = 0;
  std::optional<std::chrono::milliseconds> trickle;
  Atom incr = None;
  // Trickled transfers: the next byte goes once the requestor has taken the last one.
  struct Trickle {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::string bytes;
    // Bytes sent so far; it ends at bytes.size() + 1 once the closing empty chunk is out, which
    // retires the trickle.
    std::size_t sent = 0;
    // Whether the requestor has deleted the property since the last chunk, so the next one may be
    // written.
    bool taken = false;
    std::chrono::steady_clock::time_point due{};
  };
  std::vector<Trickle> trickles;
  // Written by the destructor to make run return.
  int stop_fd = -1;
  // Written by clear and copy_nothing; copy_nothing's flag tells run which of the two to do.
  int clear_fd = -1;
  std::atomic<bool> copy_nothing{false};  // what clear_fd asks: an empty copy, or nobody
  // Counts how often run has taken the clipboard again, so copy_nothing can tell that its own
  // wake-up was handled.
  std::atomic<unsigned long> owned_again{0};
  std::thread thread;
  std::chrono::steady_clock::time_point owned_at;
  // Counts every request received, including those a silent owner leaves unanswered.
  std::atomic<int> requests{0};

  // Runs on the owner thread, so answer_delay stalls every other event too. A silent owner sends
  // no SelectionNotify at all; otherwise a reply whose property stays None tells the requestor the
  // target was refused, which is what an unknown target gets.
  void serve(const XSelectionRequestEvent& request) {
    requests.fetch_add(1);
    if (silent) return;
    std::this_thread::sleep_for(answer_delay);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // A requestor that names no property gets the answer in a property named after the target.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets_atom) {
      std::vector<long> list{static_cast<long>(targets_atom)};
      for (const auto& t : targets) list.push_back(static_cast<long>(t.first));
      // Ids far above any the server hands out: none of them has a name.
      for (std::size_t i = 0; i < unknown_targets; ++i) list.push_back(0x1000000L + long(i));
      // Xlib takes format-32 data as an array of long, hence the vector<long>.
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()),
                      static_cast<int>(list.size()));
      reply.xselection.property = property;
    } else {
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].first != request.target) continue;
        const std::string& bytes = targets[i].second.bytes;
        // The INCR property carries the total size; watching the requestor's window makes its
        // deletions arrive as PropertyNotify, and the new Trickle starts not taken, so the first
        // byte waits until the requestor deletes this INCR property.
        if (trickle) {
          const long size = static_cast<long>(bytes.size());
          XSelectInput(display, request.requestor, PropertyChangeMask);
          XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          trickles.push_back(Trickle{request.requestor, property, type_atoms[i], bytes});
          reply.xselection.property = property;
          // The loop goes on past a match, so a name listed twice is written twice.
          continue;
        }
        XChangeProperty(display, request.requestor, property, type_atoms[i], 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        reply.xselection.property = property;
      }
    }
    // With no event mask, the event goes to the client that created the requestor window.
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    // The thread next waits in poll rather than in Xlib, so queued requests would otherwise stay
    // unsent.
    XFlush(display);
  }

  // A requestor takes each chunk by deleting the property, so only deletions count; the next chunk
  // is due one trickle interval later. Trickles exist only when trickle is set, so the dereference
  // has a value.
  void on_property(const XPropertyEvent& e) {
    if (e.state != PropertyDelete) return;
    for (Trickle& t : trickles) {
      if (t.requestor == e.window && t.property == e.atom && !t.taken) {
        t.taken = true;
        t.due = std::chrono::steady_clock::now() + *trickle;
      }
    }
  }

  // Sends the next byte of each trickle whose time has come; the wait until the next one (-1:
  // none).
  int send_trickles() {
    const auto now = std::chrono::steady_clock::now();
    int wait = -1;
    for (Trickle& t : trickles) {
      // Skips trickles still waiting for a deletion and those already finished.
      if (!t.taken || t.sent > t.bytes.size()) continue;
      if (t.due > now) {
        // Rounded up so poll never wakes before the chunk is due: 2.3 ms left waits 3 ms.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t.due - now).count();
        wait = wait < 0 ? static_cast<int>(ms) : std::min(wait, static_cast<int>(ms));
        continue;
      }
      // One byte, then the empty chunk that ends the transfer.
      const int n = t.sent < t.bytes.size() ? 1 : 0;
      XChangeProperty(display, t.requestor, t.property, t.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(t.bytes.data() + t.sent), n);
      // For 200 bytes, sent runs 0 to 199 a byte at a time, 200 writes the empty chunk and 201
      // retires it; finished trickles stay in the vector.
      ++t.sent;  // past the end once the empty chunk is out
      t.taken = false;
      XFlush(display);
    }
    return wait;
  }

  // The owner thread's loop: drain Xlib's queue, write the chunks that are due, then poll the X
  // socket and both eventfds, with the trickle wait as timeout (-1 blocks until something
  // arrives).
  void run() {
    const int xfd = ConnectionNumber(display);
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) serve(event.xselectionrequest);
        if (event.type == PropertyNotify) on_property(event.xproperty);
      }
      const int wait = send_trickles();
      // Sending may have read events into Xlib's queue, where poll() cannot see them.
      if (XEventsQueued(display, QueuedAlready) > 0) continue;
      std::array<pollfd, 3> fds{pollfd{xfd, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0},
                                pollfd{clear_fd, POLLIN, 0}};
      ::poll(fds.data(), fds.size(), wait);
      // Stop is checked first, so a pending clear is dropped on the way out.
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[2].revents & POLLIN) != 0) {
        std::uint64_t n = 0;
        // Reading resets the eventfd counter to zero, so several writes fold into one action and
        // poll does not fire again.
        [[maybe_unused]] auto got = ::read(clear_fd, &n, sizeof n);
        // Taking the clipboard again with the same window and emptied targets; owned_again is
        // bumped only after the request has been queued.
        if (copy_nothing.load()) {
          for (auto& target : targets) target.second.bytes.clear();
          XSetSelectionOwner(display, clipboard, window, CurrentTime);
          owned_again.fetch_add(1);
        } else {
          XSetSelectionOwner(display, clipboard, None, CurrentTime);
        }
        XFlush(display);
      }
    }
  }

  // The thread is stopped and joined before the eventfds and the display are closed, since run
  // uses both. The display pointer is only a key in the watch list, so removing it after
  // XCloseDisplay reads nothing through it.
  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof one);
      thread.join();
    }
    if (stop_fd >= 0) ::close(stop_fd);
    if (clear_fd >= 0) ::close(clear_fd);
    if (display != nullptr) {
      XCloseDisplay(display);
      watch_errors(display, false);
    }
  }
};

TestOwner::TestOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestOwner::~TestOwner() = default;

std::chrono::steady_clock::time_point TestOwner::owned_at() const {
  return impl_->owned_at;
}
int TestOwner::requests() const {
  return impl_->requests.load();
}

// The flag is set before the eventfd write so run sees which action is asked, and owned_again is
// read before it so the thread's increment cannot be missed. It waits about 5 s in 1 ms steps for
// both the increment and the server naming this window as CLIPBOARD's owner, whatever selection
// start took.
Status TestOwner::copy_nothing() {
  impl_->copy_nothing.store(true);
  const auto before = impl_->owned_again.load();
  const std::uint64_t one = 1;
  if (::write(impl_->clear_fd, &one, sizeof one) != sizeof one) return fail("test owner: no copy");
  for (int i = 0; i < 5000; ++i) {
    if (impl_->owned_again.load() != before && clipboard_owner() == impl_->window) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fail("test owner: not the owner again");
}

// Waits about 5 s in 1 ms steps until CLIPBOARD has no owner, as seen from clipboard_owner's own
// connection.
Status TestOwner::clear() {
  impl_->copy_nothing.store(false);
  const std::uint64_t one = 1;
  if (::write(impl_->clear_fd, &one, sizeof one) != sizeof one) return fail("test owner: no clear");
  for (int i = 0; i < 5000; ++i) {
    if (clipboard_owner() == 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fail("test owner: the clipboard still has an owner");
}

// Each setup step runs before the thread starts, so the thread never races start. On an early
// return the Impl destructor closes the display and eventfds; no thread is running to join.
Result<std::unique_ptr<TestOwner>> TestOwner::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
  if (impl->display == nullptr) return fail("test owner: no display");
  // Registered before any request on this connection, so even setup errors are swallowed.
  watch_errors(impl->display, true);
  Display* d = impl->display;
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  impl->clear_fd = ::eventfd(0, EFD_CLOEXEC);
  impl->silent = options.silent;
  impl->answer_delay = options.answer_delay;
  impl->unknown_targets = options.unknown_targets;
  impl->trickle = options.trickle;
  impl->incr = XInternAtom(d, "INCR", False);
  impl->clipboard = XInternAtom(d, options.selection.c_str(), False);
  impl->targets_atom = XInternAtom(d, "TARGETS", False);
  // Targets are moved out of options; type_atoms and targets grow together, so index i names the
  // same target in both.
  for (Target& t : options.targets) {
    impl->type_atoms.push_back(XInternAtom(d, t.type.c_str(), False));
    const Atom name = XInternAtom(d, t.name.c_str(), False);
    impl->targets.emplace_back(name, std::move(t));
  }
  impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // Needed to receive the PropertyNotify for the stamp below.
  XSelectInput(d, impl->window, PropertyChangeMask);
  if (options.net_wm_pid) {
    const long pid = *options.net_wm_pid;
    XChangeProperty(d, impl->window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (!options.wm_class.empty()) {
    XClassHint hint{options.wm_class.data(), options.wm_class.data()};
    XSetClassHint(d, impl->window, &hint);
  }
  // Learn the server's time from a property change, then take the clipboard with it.
  const Atom stamp = XInternAtom(d, "_BW_TEST_STAMP", False);
  XChangeProperty(d, impl->window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  // Blocks until that change comes back; its time field is the server timestamp used to take the
  // selection.
  XWindowEvent(d, impl->window, PropertyChangeMask, &event);
  impl->owned_at = std::chrono::steady_clock::now();
  XSetSelectionOwner(d, impl->clipboard, impl->window, event.xproperty.time);
  // XGetSelectionOwner is a round trip, so once it returns the server has handled the ownership
  // request.
  if (XGetSelectionOwner(d, impl->clipboard) != impl->window)
    return fail("test owner: not the owner");
  // The raw pointer stays valid: the Impl owns the thread and joins it in its destructor before
  // being freed.
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<TestOwner>(new TestOwner(std::move(impl)));
}

// A connection of its own holds the grab; XSync waits until the server has applied it, so other
// clients are stalled once start returns.
Result<std::unique_ptr<ServerGrab>> ServerGrab::start() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return fail("server grab: no display");
  XGrabServer(d);
  XSync(d, False);
  return std::unique_ptr<ServerGrab>(new ServerGrab(d));
}

ServerGrab::~ServerGrab() {
  auto* d = static_cast<Display*>(display_);
  XUngrabServer(d);
  XCloseDisplay(d);
}

// One connection, opened on the first call and kept for the process; with no display it answers 0,
// the same as no owner.
unsigned long clipboard_owner() {
  static Display* display = XOpenDisplay(nullptr);
  static const Atom clipboard =
      display == nullptr ? None : XInternAtom(display, "CLIPBOARD", False);
  return display == nullptr ? 0 : XGetSelectionOwner(display, clipboard);
}

// Polls every 200 µs for up to 10 s until the owner window differs from the one seen before the
// copy.
Status xclip_copy_and_wait(std::string_view bytes) {
  // The previous xclip stays until the new one takes over, so the new owner's window differs.
  const unsigned long before = clipboard_owner();
  if (auto copied = xclip_copy(bytes); !copied) return copied;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (clipboard_owner() == before) {
    if (std::chrono::steady_clock::now() > deadline)
      return fail("xclip did not take the clipboard");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return {};
}

// Asks for every target in one MULTIPLE request from a fresh window, waits up to 10 s for the
// answer, then reads back the pair list and each part property the owner filled.
Result<std::vector<std::optional<std::string>>> paste_multiple(
    const std::vector<std::string>& targets) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return fail("paste_multiple: no display");
  struct Closer {
    Display* d;
    ~Closer() { XCloseDisplay(d); }
  } closer{d};
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom multiple = XInternAtom(d, "MULTIPLE", False);
  const Atom pairs_property = XInternAtom(d, "_BW_TEST_MULTIPLE", False);
  std::vector<long> pairs;
  // For two targets the list is [UTF8_STRING, _BW_TEST_PART_0, STRING, _BW_TEST_PART_1]: a target
  // and the property for its answer.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pairs.push_back(static_cast<long>(XInternAtom(d, targets[i].c_str(), False)));
    pairs.push_back(
        static_cast<long>(XInternAtom(d, ("_BW_TEST_PART_" + std::to_string(i)).c_str(), False)));
  }
  XChangeProperty(d, w, pairs_property, XInternAtom(d, "ATOM_PAIR", False), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()),
                  static_cast<int>(pairs.size()));
  XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), multiple, pairs_property, w,
                    CurrentTime);
  XFlush(d);
  XEvent event;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The check does not block, so the loop itself keeps the deadline, sleeping 1 ms between tries.
  while (!XCheckTypedWindowEvent(d, w, SelectionNotify, &event)) {
    if (std::chrono::steady_clock::now() > deadline) return fail("paste_multiple: no answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (event.xselection.property == None) return fail("paste_multiple: refused");

  // Reads up to 1 << 20 32-bit units; a missing property gives nullopt. Format 32 yields its first
  // value in decimal, others their bytes, count times format / 8.
  auto read = [&](Atom property) -> std::optional<std::string> {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1 << 20, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        type == None) {
      return std::nullopt;
    }
    std::string out;
    if (format == 32) {
      out = count == 0 ? std::string() : std::to_string(reinterpret_cast<const long*>(data)[0]);
    } else {
      out.assign(reinterpret_cast<const char*>(data),
                 count * static_cast<unsigned long>(format / 8));
    }
    XFree(data);
    return out;
  };
  // The owner wrote None over the property of each pair it refused.
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The owner returns the pair list with refused properties replaced, so it must come back as
  // format 32 with as many values as were sent.
  if (XGetWindowProperty(d, w, pairs_property, 0, 1 << 16, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success ||
      format != 32 || count != pairs.size()) {
    if (data != nullptr) XFree(data);
    return fail("paste_multiple: the pairs came back broken");
  }
  std::vector<long> answered(reinterpret_cast<const long*>(data),
                             reinterpret_cast<const long*>(data) + count);
  XFree(data);
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The property of pair i sits at the odd index 2i + 1.
    const auto property = static_cast<Atom>(answered[2 * i + 1]);
    out.push_back(property == None ? std::nullopt : read(property));
  }
  return out;
}

}  // namespace bw::daemon::testing
