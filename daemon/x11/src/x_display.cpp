// The X connection, its atoms and its error handling.
#include "x_display.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace bw::daemon {

namespace {

// Xlib's error handler is one per process; it is shared by every connection the process opens
// (tests open their own). Errors on our connections are counted, others go to the old handler.
std::mutex g_registry_mutex;
std::vector<XConnection*>& registry() {
  static std::vector<XConnection*> connections;
  return connections;
}
XErrorHandler g_previous_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;
std::once_flag g_install_once;

constexpr std::array<const char*, 24> kAtomNames{"CLIPBOARD",
                                                 "TARGETS",
                                                 "TIMESTAMP",
                                                 "MULTIPLE",
                                                 "ATOM_PAIR",
                                                 "INCR",
                                                 "INTEGER",
                                                 "ATOM",
                                                 "UTF8_STRING",
                                                 "STRING",
                                                 "TEXT",
                                                 "text/plain;charset=utf-8",
                                                 "text/plain",
                                                 "image/png",
                                                 "text/uri-list",
                                                 "x-special/gnome-copied-files",
                                                 "x-kde-passwordManagerHint",
                                                 "_NET_WM_PID",
                                                 "WM_CLIENT_LEADER",
                                                 "WM_CLASS",
                                                 "WM_CLIENT_MACHINE",
                                                 "CARDINAL",
                                                 "_BW_CLIPBOARD_TRANSFER",
                                                 "_BW_CLIPBOARD_TIMESTAMP"};

}  // namespace

XConnection::XConnection(Display* display) : display_(display) {}

Result<std::unique_ptr<XConnection>> XConnection::open(const std::string& name) {
  const char* wanted = name.empty() ? nullptr : name.c_str();
  if (wanted == nullptr && XDisplayName(nullptr)[0] == '\0') {
    return fail("no X display: DISPLAY is not set");
  }
  Display* display = XOpenDisplay(wanted);
  if (display == nullptr) {
    return fail(std::string("cannot open the X display \"") + XDisplayName(wanted) + "\"");
  }
  std::unique_ptr<XConnection> connection(new XConnection(display));
  std::call_once(g_install_once, [] {
    g_previous_handler = XSetErrorHandler(&XConnection::on_error);
    g_previous_io_handler = XSetIOErrorHandler(&XConnection::on_io_error);
  });
  {
    const std::lock_guard lock(g_registry_mutex);
    registry().push_back(connection.get());
  }
  XSetIOErrorExitHandler(display, &XConnection::on_io_error_exit, connection.get());

  std::array<char*, kAtomNames.size()> names{};
  std::transform(kAtomNames.begin(), kAtomNames.end(), names.begin(),
                 [](const char* n) { return const_cast<char*>(n); });
  std::array<Atom, kAtomNames.size()> interned{};
  XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, interned.data());
  Atoms& a = connection->atoms_;
  std::size_t i = 0;
  for (Atom* slot : {&a.clipboard,
                     &a.targets,
                     &a.timestamp,
                     &a.multiple,
                     &a.atom_pair,
                     &a.incr,
                     &a.integer,
                     &a.atom,
                     &a.utf8_string,
                     &a.string,
                     &a.text,
                     &a.text_plain_utf8,
                     &a.text_plain,
                     &a.image_png,
                     &a.uri_list,
                     &a.gnome_copied_files,
                     &a.password_hint,
                     &a.net_wm_pid,
                     &a.wm_client_leader,
                     &a.wm_class,
                     &a.wm_client_machine,
                     &a.cardinal,
                     &a.transfer_property,
                     &a.timestamp_property}) {
    *slot = interned[i++];
  }
  // Keep well below the request limit: the property request has its own header.
  const long max_request_bytes = XMaxRequestSize(display) * 4;
  connection->max_chunk_ = static_cast<std::size_t>(std::max(max_request_bytes - 1024, 4096L));
  return connection;
}

XConnection::~XConnection() {
  // A connection that sat idle may not know yet that its server went away, and closing it would
  // then end in Xlib's fatal I/O error. Reading what is there (while our handler still knows
  // the connection) marks it lost instead.
  if (!lost()) XEventsQueued(display_, QueuedAfterReading);
  auto unregister = [this] {
    const std::lock_guard lock(g_registry_mutex);
    auto& list = registry();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  };
  if (!lost()) {
    // The server may still go away while the connection closes; our handlers must know it until
    // Xlib is done with it, or Xlib's own handler ends the process.
    XCloseDisplay(display_);
    unregister();
    return;
  }
  unregister();
  // After an I/O error Xlib still holds the connection's lock, so XCloseDisplay would wait
  // forever. The socket is closed and the dead connection's memory kept (once per lost server).
  ::close(ConnectionNumber(display_));
  static auto* lost_displays = new std::vector<Display*>();
  const std::lock_guard lock(g_registry_mutex);
  lost_displays->push_back(display_);
}

int XConnection::on_error(Display* display, XErrorEvent* event) {
  {
    const std::lock_guard lock(g_registry_mutex);
    for (XConnection* c : registry()) {
      // Owners and requestors come and go at any time; a window that vanished under a request
      // is expected, not fatal.
      if (c->display_ == display) return 0;
    }
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

int XConnection::on_io_error(Display* display) {
  {
    const std::lock_guard lock(g_registry_mutex);
    for (XConnection* c : registry()) {
      // Xlib's own handler would print and exit; ours only marks the connection (the exit
      // handler below then keeps the process alive).
      if (c->display_ == display) {
        c->lost_.store(true);
        return 0;
      }
    }
  }
  return g_previous_io_handler != nullptr ? g_previous_io_handler(display) : 0;
}

void XConnection::on_io_error_exit(Display*, void* self) {
  // Returning (instead of exiting, as Xlib would) leaves the connection marked dead; the X
  // thread notices and stops, and the daemon goes on serving its history.
  static_cast<XConnection*>(self)->lost_.store(true);
}

std::vector<std::string> XConnection::atom_names(const std::vector<Atom>& list) const {
  std::vector<std::string> out(list.size());
  if (list.empty()) return out;
  std::vector<char*> names(list.size(), nullptr);
  std::vector<Atom> copy(list);
  const XStatus ok =
      XGetAtomNames(display_, copy.data(), static_cast<int>(copy.size()), names.data());
  if (ok == 0) {
    // One unknown atom fails the whole batch; ask one by one so the others still count.
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (names[i] != nullptr) XFree(names[i]);
      names[i] = list[i] == None ? nullptr : XGetAtomName(display_, list[i]);
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (names[i] != nullptr) {
      out[i] = names[i];
      XFree(names[i]);
    }
  }
  return out;
}

bool XConnection::wait_for_event(const std::function<bool(const XEvent&)>& match, XEvent& out,
                                 std::chrono::steady_clock::time_point deadline) {
  auto predicate = [](Display*, XEvent* event, XPointer arg) -> Bool {
    const auto* m = reinterpret_cast<const std::function<bool(const XEvent&)>*>(arg);
    return (*m)(*event) ? True : False;
  };
  for (;;) {
    if (lost()) return false;
    // Takes the first matching event, reading what the server has sent; others stay queued.
    if (XCheckIfEvent(
            display_, &out, predicate,
            reinterpret_cast<XPointer>(const_cast<std::function<bool(const XEvent&)>*>(&match)))) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(wait + 1, 1000)));
  }
}

PropertyRead read_property(Display* display, Window window, Atom property, bool remove,
                           std::size_t max_bytes, PropertyValue& out) {
  out = PropertyValue{};
  constexpr long kLongsPerRequest = 1L << 20;  // 4 MiB a request keeps replies reasonable
  long offset = 0;
  PropertyRead result = PropertyRead::Ok;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status =
        XGetWindowProperty(display, window, property, offset, kLongsPerRequest, False,
                           AnyPropertyType, &type, &format, &count, &after, &data);
    const XPtr<unsigned char> owned(data);
    if (status != Success) return PropertyRead::Failed;
    if (type == None) {
      result = offset == 0 ? PropertyRead::Missing : PropertyRead::Failed;
      break;
    }
    out.type = type;
    out.format = format;
    if (format == 32) {
      const auto* items = reinterpret_cast<const long*>(data);
      if (out.items32.size() + count > max_bytes / 4) {
        result = PropertyRead::TooLarge;
        break;
      }
      out.items32.insert(out.items32.end(), items, items + count);
      offset += static_cast<long>(count);
    } else {
      const std::size_t bytes = count * static_cast<std::size_t>(format / 8);
      if (out.bytes.size() + bytes > max_bytes) {
        result = PropertyRead::TooLarge;
        break;
      }
      out.bytes.append(reinterpret_cast<const char*>(data), bytes);
      offset += static_cast<long>(bytes / 4);
    }
    if (after == 0) break;
  }
  if (result == PropertyRead::TooLarge) {
    out.bytes.clear();
    out.bytes.shrink_to_fit();
    out.items32.clear();
  }
  if (remove) XDeleteProperty(display, window, property);
  return result;
}

}  // namespace bw::daemon
