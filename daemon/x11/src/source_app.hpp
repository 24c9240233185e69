// Naming the program that owns the clipboard, for the history's "source" column.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "x_display.hpp"

namespace bw::daemon {

// The program behind the selection owner `owner`: its process name when the window (or its client
// leader) names a local process through _NET_WM_PID, or the X resource extension can tell the
// owning client's process; otherwise the window's WM_CLASS class. Empty when nothing names one.
// X thread.
std::optional<std::string> source_app_of(const XConnection& x, Window owner);

// The name of local process `pid` from /proc (its full executable name where the short process
// name was cut off). Any thread.
std::optional<std::string> process_name(long pid);

// Which program made a copy, asked on a connection of the delivery thread's own: the questions
// take several round trips, and the X thread must stay free for the next owner. Asked right after
// the copy was read, which is almost always while its program still runs.
class SourceLookup {
 public:
  // A connection to the server (the first, or one after the server came back); the delivery
  // thread takes it at its next lookup. Any thread.
  void replace(std::unique_ptr<XConnection> x);
  // The program behind `owner`; nothing while there is no working connection. Delivery thread.
  std::optional<std::string> name(Window owner);

 private:
  // Delivery thread only.
  std::unique_ptr<XConnection> x_;
  // Any thread gives, the delivery thread takes.
  std::mutex mutex_;
  std::unique_ptr<XConnection> next_;
};

}  // namespace bw::daemon
