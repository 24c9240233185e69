// The owner watch: XFixes selection events on a connection of their own.
#include "owner_watch.hpp"

#include <poll.h>

#include <array>
#include <utility>

namespace bw::daemon {

OwnerWatch::OwnerWatch(std::unique_ptr<XConnection> x, int xfixes_event_base,
                       SelectionReader& reader, Window own_window,
                       std::function<void()> wake_x_thread)
    : x_(std::move(x)),
      xfixes_event_base_(xfixes_event_base),
      reader_(reader),
      own_window_(own_window),
      wake_x_thread_(std::move(wake_x_thread)) {}

OwnerWatch::~OwnerWatch() {
  stop();
  if (window_ != None && !x_->lost()) XDestroyWindow(x_->display(), window_);
}

void OwnerWatch::stop() {
  stop_.store(true);
  wake_.signal();
  if (thread_.joinable()) thread_.join();
}

Status OwnerWatch::start() {
  if (!wake_.valid()) return fail("the clipboard watcher could not create its wake-up event");
  Display* d = x_->display();
  window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, 0, nullptr);
  XFixesSelectSelectionInput(d, window_, x_->atoms().clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(d, False);
  if (x_->lost()) return fail("the connection to the X display was lost");
  thread_ = std::thread([this] { run(); });
  return {};
}

void OwnerWatch::take_changes(std::deque<OwnerChange>& changes) {
  const std::lock_guard lock(incoming_mutex_);
  while (!incoming_.empty()) {
    changes.push_back(incoming_.front());
    incoming_.pop_front();
  }
}

void OwnerWatch::run() {
  Display* d = x_->display();
  const int event_type = xfixes_event_base_ + XFixesSelectionNotify;
  const Atom clipboard = x_->atoms().clipboard;
  std::vector<XFixesSelectionNotifyEvent> batch;
  while (!stop_.load()) {
    wake_.clear();
    batch.clear();
    while (!x_->lost() && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != event_type) continue;
      const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (e.selection == clipboard) batch.push_back(e);
    }
    if (x_->lost()) {
      wake_x_thread_();
      return;
    }
    if (!batch.empty()) hand_over(batch);
    std::array<pollfd, 2> fds{pollfd{x_->fd(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
    ::poll(fds.data(), fds.size(), -1);
  }
}

void OwnerWatch::hand_over(const std::vector<XFixesSelectionNotifyEvent>& batch) {
  std::size_t last = batch.size();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].subtype == XFixesSetSelectionOwnerNotify && batch[i].owner != None) last = i;
  }
  std::optional<std::size_t> asked;
  {
    const std::lock_guard lock(incoming_mutex_);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto& e = batch[i];
      if (e.subtype != XFixesSetSelectionOwnerNotify) {
        incoming_.push_back(OwnerChange(None, CurrentTime));
        continue;
      }
      if (e.owner == None) {
        // A program that exits is reported as ClientClose or WindowDestroy; this one still runs.
        OwnerChange cleared(None, e.selection_timestamp);
        cleared.cleared = true;
        incoming_.push_back(cleared);
        continue;
      }
      if (e.owner == own_window_) continue;  // our own offer is not a copy
      OwnerChange change(e.owner, e.selection_timestamp);
      if (i != last) {
        change.replaced = true;
      } else {
        change.slot = reader_.claim_slot();
        asked = change.slot;
      }
      // Handed over before the questions leave, so the X thread knows the read when the
      // answers come.
      incoming_.push_back(change);
    }
  }
  if (asked) {
    reader_.ask_first(x_->display(), x_->atoms(), *asked, batch[last].selection_timestamp);
    XFlush(x_->display());
  }
  wake_x_thread_();
}

}  // namespace bw::daemon
