// Watching who owns CLIPBOARD, on a connection of its own that does nothing else: the moment a
// program takes the clipboard, its first questions (TARGETS and UTF-8 text) leave, whatever the X
// thread is busy with (reading a large answer, waiting on a slow server). Programs like xclip hold
// a copy only until the next program takes the clipboard, and a question goes to whoever owns the
// clipboard when the server gets it.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bw/daemon/port/event_fd.hpp"
#include "bw/infra/result.hpp"
#include "selection_reader.hpp"
#include "x_display.hpp"

namespace bw::daemon {

// A change of the clipboard's owner, waiting for its turn to be read.
struct OwnerChange {
  OwnerChange(Window who, Time when) : owner(who), time(when) {}
  Window owner = None;  // None: the owner went away
  Time time = CurrentTime;
  std::optional<std::size_t> slot;  // its first questions were sent by the watch thread
  bool replaced = false;            // the watch thread saw the next owner before it could ask
};

class OwnerWatch {
 public:
  // `reader` lends the watch its read slots; `own_window` owns our offers, which are not copies;
  // `wake_x_thread` tells the X thread that changes wait for it.
  OwnerWatch(std::unique_ptr<XConnection> x, int xfixes_event_base, SelectionReader& reader,
             Window own_window, std::function<void()> wake_x_thread);
  // Stops the watch thread (see stop()) and closes the connection.
  ~OwnerWatch();
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;

  // Asks the server for owner changes and starts the watch thread; changes from this moment on
  // are handed over. The thread that sets the port up.
  Status start();
  // Ends and joins the watch thread; the changes handed over stay, and lost() still answers.
  // The thread that owns the watch.
  void stop();
  // Moves the changes handed over so far, in order, onto the end of `changes`. X thread.
  void take_changes(std::deque<OwnerChange>& changes);
  // Whether the watch connection broke. Any thread.
  bool lost() const noexcept { return x_->lost(); }

 private:
  void run();
  // Asks the newest owner of `batch` at once; the owners it replaced cannot be asked any more.
  void hand_over(const std::vector<XFixesSelectionNotifyEvent>& batch);

  // Used by the thread that calls start() until the watch thread runs, then by it alone; the
  // destructor uses it again once the watch thread has ended.
  std::unique_ptr<XConnection> x_;
  Window window_ = None;
  // Set before the watch thread starts, read-only afterwards.
  const int xfixes_event_base_;
  SelectionReader& reader_;  // its slot calls are safe from any thread
  const Window own_window_;
  const std::function<void()> wake_x_thread_;
  // The destructor signals, the watch thread waits on them.
  EventFd wake_;
  std::atomic<bool> stop_{false};
  // The watch thread appends, the X thread takes.
  std::mutex incoming_mutex_;
  std::deque<OwnerChange> incoming_;
  std::thread thread_;
};

}  // namespace bw::daemon
