// The X connection of the port: its owner, the atoms it uses, property reading and error capture.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bw/infra/result.hpp"
#include "x_headers.hpp"

namespace bw::daemon {

struct XFreeDeleter {
  void operator()(void* p) const noexcept {
    if (p != nullptr) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Every atom the port names, interned in one round trip.
struct Atoms {
  Atom clipboard, targets, timestamp, multiple, atom_pair, incr, integer, atom;
  Atom utf8_string, string, text, text_plain_utf8, text_plain;
  Atom image_png, uri_list, gnome_copied_files, password_hint;
  Atom net_wm_pid, wm_client_leader, wm_class, wm_client_machine, cardinal;
  Atom transfer_property;   // where owners put what we asked for
  Atom timestamp_property;  // touched on our own window to learn the server's time
};

// Owns one Display connection. Xlib errors on it are ignored instead of ending the process (a
// window that vanished under a request is normal here), and a lost connection is flagged
// instead of calling exit().
class XConnection {
 public:
  // Opens `name` (empty: $DISPLAY). Fails with the reason.
  static Result<std::unique_ptr<XConnection>> open(const std::string& name);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const noexcept { return display_; }
  const Atoms& atoms() const noexcept { return atoms_; }
  int fd() const noexcept { return ConnectionNumber(display_); }
  // True once the connection to the server broke; nothing may be sent afterwards.
  bool lost() const noexcept { return lost_.load(); }
  // The largest property chunk sent in one request; larger data goes by INCR.
  std::size_t max_chunk_bytes() const noexcept { return max_chunk_; }

  // The name of each atom, in order (empty for one the server does not know). One round trip.
  std::vector<std::string> atom_names(const std::vector<Atom>& list) const;

  // Waits for an event that `match` accepts, leaving other events queued, until `deadline`.
  bool wait_for_event(const std::function<bool(const XEvent&)>& match, XEvent& out,
                      std::chrono::steady_clock::time_point deadline);

 private:
  explicit XConnection(Display* display);
  static int on_error(Display* display, XErrorEvent* event);
  static int on_io_error(Display* display);
  static void on_io_error_exit(Display* display, void* self);

  Display* display_;
  Atoms atoms_{};
  std::size_t max_chunk_ = 0;
  std::atomic<bool> lost_{false};
};

// One property's value as read from a window.
struct PropertyValue {
  Atom type = None;
  int format = 0;
  std::string bytes;          // format 8 (and 16) data as sent
  std::vector<long> items32;  // format 32 data, one long per item as Xlib hands it out
};

enum class PropertyRead { Ok, Missing, TooLarge, Failed };

// Reads the whole property (in several requests when it is large), deleting it afterwards when
// `remove` is set. Values larger than `max_bytes` are not kept (but still deleted).
PropertyRead read_property(Display* display, Window window, Atom property, bool remove,
                           std::size_t max_bytes, PropertyValue& out);

}  // namespace bw::daemon
