// The X11 clipboard port: the X thread that reads copies and owns CLIPBOARD. Owner changes come
// from the owner watch (owner_watch.hpp) and finished copies leave through the delivery queue,
// each on a thread and an X connection of its own; PRIMARY, when watched, has a watch and a
// queue of its own (primary_watch.hpp).
#include "bw/daemon/x11_clipboard_port.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "bw/daemon/port/delivery_queue.hpp"
#include "bw/daemon/port/port_inbox.hpp"
#include "bw/daemon/port/port_thread.hpp"
#include "owner_watch.hpp"
#include "paste_keys.hpp"
#include "primary_watch.hpp"
#include "selection_owner.hpp"
#include "selection_reader.hpp"
#include "source_app.hpp"
#include "x_display.hpp"

namespace bw::daemon {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLostText = "the connection to the X display was lost";
// How long a paste waits for the user to let go of the modifiers that ran it.
constexpr std::chrono::milliseconds kReleaseBound{1000};

// A paste on its way to the X thread. A caller that gave up abandons it, and an abandoned paste
// is never typed: keys arriving seconds late would land wherever the user is by then.
struct PasteTask {
  std::promise<Status> done;
  std::atomic<bool> abandoned{false};
};

// The port's connections to one X server.
struct Connections {
  std::unique_ptr<XConnection> x;       // the X thread's
  std::unique_ptr<XConnection> watch;   // the owner watch's
  std::unique_ptr<XConnection> lookup;  // the delivery queue's; may be missing
  // With the primary selection watched: the primary watch's, and its delivery queue's (may be
  // missing).
  std::unique_ptr<XConnection> primary, primary_lookup;
  int xfixes_event_base = 0;
};

Result<Connections> open_connections(const std::string& display_name, bool watch_primary) {
  auto x = XConnection::open(display_name);
  if (!x) return fail(x.error());
  int event_base = 0;
  int error_base = 0;
  if (!XFixesQueryExtension((*x)->display(), &event_base, &error_base)) {
    return fail("the X server has no XFixes extension, so the clipboard cannot be watched");
  }
  int major = 0;
  int minor = 0;
  XFixesQueryVersion((*x)->display(), &major, &minor);
  if (major < 1) {
    return fail("the X server's XFixes extension is too old to watch the clipboard");
  }
  auto watch = XConnection::open(display_name);
  if (!watch) return fail(watch.error());
  // A third connection for asking who made a copy; without it copies are kept unnamed.
  auto lookup = XConnection::open(display_name);
  Connections out{std::move(*x), std::move(*watch), lookup ? std::move(*lookup) : nullptr,
                  nullptr,       nullptr,           event_base};
  if (watch_primary) {
    auto primary = XConnection::open(display_name);
    if (!primary) return fail(primary.error());
    out.primary = std::move(*primary);
    auto primary_lookup = XConnection::open(display_name);
    if (primary_lookup) out.primary_lookup = std::move(*primary_lookup);
  }
  return out;
}

class X11ClipboardPort final : public ClipboardPort {
 public:
  X11ClipboardPort(Connections connections, X11PortOptions options)
      : first_(std::move(connections)), options_(std::move(options)) {}

  ~X11ClipboardPort() override {
    inbox_.stop();
    if (x_thread_.joinable()) x_thread_.join();
    inbox_.fail_waiting(inbox_.texts().stopped);
    for (auto& task : take_pastes()) task->done.set_value(fail(inbox_.texts().stopped));
    // The primary watch hands on to its queue: it stops first.
    primary_watch_.reset();
    primary_delivery_.reset();
    delivery_.reset();
    close_session();
  }

  Status start(ClipboardEvents events) override {
    if (started_.load()) return fail("the clipboard watcher is already running");
    if (!inbox_.valid()) return fail("the clipboard watcher could not create its wake-up event");
    auto on_capture = events.on_capture;
    delivery_.emplace(
        std::move(events), options_.common.log,
        [this](std::uint64_t owner) { return lookup_.names(static_cast<Window>(owner)); },
        options_.common.ignore_programs);
    if (options_.common.watch_primary) {
      // A queue of its own: a selection is neither a copy nor a clear of one.
      ClipboardEvents selected;
      selected.on_capture = [found = std::move(on_capture)](Capture capture) {
        capture.primary = true;
        found(std::move(capture));
      };
      primary_delivery_.emplace(
          std::move(selected), options_.common.log,
          [this](std::uint64_t owner) { return primary_lookup_.names(static_cast<Window>(owner)); },
          options_.common.ignore_programs);
    }
    if (auto opened = open_session(std::move(first_)); !opened) return opened;
    // Offers made from here on (the first on_owner_gone included) wait in the inbox.
    started_.store(true);
    x_thread_ = std::thread([this] {
      x_thread_id_.store(std::this_thread::get_id());
      run_port_thread(
          inbox_, options_.common,
          PortSession{[this] { serve(); }, [this] { close_session(); }, [this] { return reopen(); },
                      "lost the connection to the X display; the clipboard is watched again once "
                      "it returns",
                      "the X display is back; the clipboard is watched again"});
    });
    return {};
  }

  Status offer(Offer offer) override {
    if (!started_.load()) return fail("the clipboard watcher is not running");
    // The newest entry offered again because its owner went away must not take the clipboard
    // from a program that copied in the meantime.
    const bool only_if_unowned = delivery_ && delivery_->answering_owner_gone();
    if (std::this_thread::get_id() == x_thread_id_.load()) {
      return apply_offer(std::move(offer), only_if_unowned);
    }
    return inbox_.submit(std::move(offer), only_if_unowned, options_.common.offer_timeout);
  }

  Status withdraw() override {
    if (!started_.load()) return fail("the clipboard watcher is not running");
    if (std::this_thread::get_id() == x_thread_id_.load()) return apply_offer(std::nullopt, false);
    return inbox_.submit(std::nullopt, false, options_.common.offer_timeout);
  }

  Status paste_keys() override {
    if (!started_.load()) return fail("the clipboard watcher is not running");
    auto task = std::make_shared<PasteTask>();
    auto done = task->done.get_future();
    {
      const std::lock_guard lock(pastes_mutex_);
      if (inbox_.stopping()) return fail(inbox_.texts().stopped);
      pastes_.push_back(task);
    }
    inbox_.wake();
    if (done.wait_for(options_.common.offer_timeout + kReleaseBound) != std::future_status::ready) {
      task->abandoned.store(true);
      return fail(inbox_.texts().timed_out);
    }
    return done.get();
  }

 private:
  static Window make_window(XConnection& x) {
    Display* d = x.display();
    const Window w = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent,
                                   InputOnly, CopyFromParent, 0, nullptr);
    XSelectInput(d, w, PropertyChangeMask);
    // Other clipboard tools name the owner of a copy by these.
    XClassHint hint{const_cast<char*>("brindlewharfd"), const_cast<char*>("Brindlewharfd")};
    XSetClassHint(d, w, &hint);
    const long pid = ::getpid();
    XChangeProperty(d, w, x.atoms().net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    return w;
  }

  void note(std::string_view level, std::string_view message) const {
    if (options_.common.log) options_.common.log(level, message);
  }

  // Sets up watching and owning on `c`: by start(), then by the X thread after a reconnect.
  Status open_session(Connections c) {
    auto note = [this](std::string_view level, std::string_view message) {
      this->note(level, message);
    };
    x_ = std::move(c.x);
    Display* d = x_->display();
    owner_window_ = make_window(*x_);
    reader_.emplace(
        *x_, options_.common.answer_timeout,
        TransferLimits{options_.common.transfer_timeout, options_.min_transfer_rate},
        options_.common.max_capture_bytes,
        [this](std::optional<RawCapture> capture) {
          if (capture) {
            delivery_->push_capture(std::move(*capture));
          } else {
            delivery_->push_dropped();
          }
        },
        note,
        [this] {
          drain_incoming();
          return std::any_of(changes_.begin(), changes_.end(),
                             [](const OwnerChange& change) { return change.owner != None; });
        });
    owner_.emplace(*x_, owner_window_, options_.common.send_timeout, note);
    watch_ = std::make_unique<OwnerWatch>(std::move(c.watch), c.xfixes_event_base, *reader_,
                                          owner_window_, [this] { inbox_.wake(); });
    if (c.lookup) lookup_.replace(std::move(c.lookup));
    if (c.primary) {
      primary_watch_ = std::make_unique<PrimaryWatch>(
          std::move(c.primary), c.xfixes_event_base, options_.common,
          [this](RawCapture capture) { primary_delivery_->push_capture(std::move(capture)); });
      if (c.primary_lookup) primary_lookup_.replace(std::move(c.primary_lookup));
      if (auto watching = primary_watch_->start(); !watching) return watching;
    }
    // Watched from here on, so the owner read below misses no change after it.
    if (auto watching = watch_->start(); !watching) return watching;
    // What is on the clipboard already counts as the latest copy; an empty clipboard is one whose
    // owner has gone.
    changes_.push_back(OwnerChange(XGetSelectionOwner(d, x_->atoms().clipboard), CurrentTime));
    XFlush(d);
    if (x_->lost()) return fail(kLostText);
    return {};
  }

  void close_session() {
    primary_watch_.reset();
    watch_.reset();
    reader_.reset();
    owner_.reset();
    changes_.clear();
    last_owner_ = None;
    if (x_ && !x_->lost() && owner_window_ != None) XDestroyWindow(x_->display(), owner_window_);
    owner_window_ = None;
    x_.reset();
  }

  // One attempt to watch the display again after the X server went away. X thread.
  bool reopen() {
    if (auto c = open_connections(options_.common.display_name, options_.common.watch_primary)) {
      if (open_session(std::move(*c))) return true;
      close_session();
    }
    return false;
  }

  // Until the port stops or the connection breaks.
  void serve() {
    Display* d = x_->display();
    const int xfd = x_->fd();
    for (;;) {
      inbox_.clear_wake();
      const bool running =
          inbox_.apply_waiting([this](std::optional<Offer> offer, bool only_if_unowned) {
            return apply_offer(std::move(offer), only_if_unowned);
          });
      if (!running) return;
      for (auto& task : take_pastes()) {
        if (!task->abandoned.load()) task->done.set_value(type_paste());
      }

      drain_incoming();
      pump_changes();
      while (!x_->lost() && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle_event(event);
      }
      if (x_->lost() || watch_->lost()) return;
      const auto now = Clock::now();
      reader_->on_deadline(now);
      owner_->on_deadline(now);
      pump_changes();
      XFlush(d);
      if (x_->lost()) return;
      if (XEventsQueued(d, QueuedAlready) > 0) continue;

      int timeout = -1;
      for (const auto& due : {reader_->deadline(), owner_->deadline()}) {
        if (!due) continue;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        const int wait = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
      std::array<pollfd, 2> fds{pollfd{xfd, POLLIN, 0}, pollfd{inbox_.wake_fd(), POLLIN, 0}};
      ::poll(fds.data(), fds.size(), timeout);
    }
  }

  std::deque<std::shared_ptr<PasteTask>> take_pastes() {
    const std::lock_guard lock(pastes_mutex_);
    return std::exchange(pastes_, {});
  }

  // Types the paste key once the clipboard is known to hold our offer: a program that copied in
  // between would otherwise have its copy pasted. X thread.
  Status type_paste() {
    if (!x_ || x_->lost()) return fail(kLostText);
    Display* d = x_->display();
    if (XGetSelectionOwner(d, x_->atoms().clipboard) != owner_window_) {
      return fail("another program took the clipboard before the entry could be pasted");
    }
    auto typed = type_paste_keys(d, options_.common.paste_keys, kReleaseBound);
    if (x_->lost()) return fail(kLostText);
    return typed;
  }

  // Takes the owner changes the watch thread has handed over. X thread.
  void drain_incoming() { watch_->take_changes(changes_); }

  void handle_event(XEvent& event) {
    // An answer may be to questions the watch thread sent: their read must be known first.
    if (event.type == SelectionNotify || event.type == PropertyNotify) {
      drain_incoming();
      pump_changes();
    }
    switch (event.type) {
      case SelectionNotify:
        reader_->on_selection_notify(event.xselection);
        return;
      case SelectionRequest:
        owner_->on_selection_request(event.xselectionrequest);
        return;
      case SelectionClear:
        owner_->on_selection_clear(event.xselectionclear);
        return;
      case PropertyNotify:
        if (!reader_->on_property_notify(event.xproperty))
          owner_->on_property_notify(event.xproperty);
        return;
      case DestroyNotify:
        owner_->on_window_destroyed(event.xdestroywindow.window);
        return;
      default:
        return;
    }
  }

  // Starts reading each queued owner change right away (several may be in flight); a departed
  // owner is dealt with once the copies before it are handed on, so the order stays.
  void pump_changes() {
    while (!changes_.empty()) {
      const OwnerChange change = changes_.front();
      if (change.slot) {
        changes_.pop_front();
        reader_->begin_asked(change.owner, change.time, *change.slot);
        last_owner_ = change.owner;
        continue;
      }
      if (change.owner == None) {
        // A newer owner makes the departure moot; it must not hold up reading that owner's copy.
        if (changes_.size() > 1) {
          changes_.pop_front();
          continue;
        }
        if (!reader_->idle()) return;
        changes_.pop_front();
        // Several notices may tell of one departure, and a new owner may already be there.
        if (XGetSelectionOwner(x_->display(), x_->atoms().clipboard) != None) continue;
        // A clear is no departure: nothing is offered in its place.
        if (change.cleared) {
          delivery_->push_owner_cleared(last_owner_);
        } else {
          delivery_->push_owner_gone();
        }
        last_owner_ = None;
        continue;
      }
      // A copy that another has replaced before we could ask cannot be read any more: the
      // question would go to the new owner and bring its copy twice.
      if (change.replaced || changes_.size() > 1) {
        changes_.pop_front();
        last_owner_ = change.owner;
        note("info", "a copy was replaced by the next one before it could be read");
        continue;
      }
      if (!reader_->begin(change.owner, change.time)) return;  // every slot busy: later
      changes_.pop_front();
      last_owner_ = change.owner;
    }
  }

  // Takes the clipboard for `offer`; with `only_if_unowned`, only when nobody owns it at that
  // moment (checked under a server grab, so no program can take it between the check and ours).
  // No offer: gives up our ownership, if we still hold it.
  Status apply_offer(std::optional<Offer> offer, bool only_if_unowned) {
    if (!x_ || x_->lost()) return fail(kLostText);
    if (!offer) {
      owner_->give_up();
      XFlush(x_->display());
      return x_->lost() ? fail(kLostText) : Status{};
    }
    // The server's own time for the ownership, learnt from a property change on our window, so
    // that pastes and clears are ordered the way the server saw them.
    Display* d = x_->display();
    const Atom stamp = x_->atoms().timestamp_property;
    XChangeProperty(d, owner_window_, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const bool got = x_->wait_for_event(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == owner_window_ &&
                 e.xproperty.atom == stamp;
        },
        event, Clock::now() + std::chrono::seconds(2));
    if (!got) return fail(x_->lost() ? kLostText : "the X server did not answer in time");
    if (only_if_unowned) {
      XGrabServer(d);
      if (XGetSelectionOwner(d, x_->atoms().clipboard) != None) {
        XUngrabServer(d);
        XFlush(d);
        note("info", "the clipboard has a new owner, so the newest entry was not offered again");
        return {};
      }
    }
    auto status = owner_->take(std::move(*offer), event.xproperty.time);
    if (only_if_unowned) XUngrabServer(d);
    if (status) {
      last_owner_ = None;
      drain_incoming();
      // Copies whose first questions left before ours still get their answers (a re-offer only
      // follows owners that have gone). The others can no longer be read: a question now would
      // come to us.
      std::deque<OwnerChange> kept;
      for (OwnerChange& change : changes_) {
        if (only_if_unowned && (change.slot || change.owner == None)) {
          kept.push_back(change);
        } else if (change.slot) {
          reader_->release_slot(*change.slot);
        } else if (change.owner != None) {
          note("info", "a copy was replaced by ours before it could be read");
        }
      }
      changes_.swap(kept);
    }
    XFlush(d);
    return status;
  }

  // The first connections, until start() takes them.
  Connections first_;
  // Set up by start() on the caller's thread, then used by the X thread alone (which sets them
  // up again after a reconnect; the destructor uses them once the X thread has ended).
  std::unique_ptr<XConnection> x_;
  Window owner_window_ = None;
  std::optional<SelectionReader> reader_;  // its slot calls also come from the watch thread
  std::optional<SelectionOwner> owner_;
  std::deque<OwnerChange> changes_;
  // The window that took the clipboard last (None: nobody, or we did), whose copy a clear is
  // about.
  Window last_owner_ = None;
  std::unique_ptr<OwnerWatch> watch_;  // its methods say from which threads they may be called
  // With the primary selection watched; its thread hands on to primary_delivery_.
  std::unique_ptr<PrimaryWatch> primary_watch_;
  // Read-only once constructed; note() runs on every thread of the port.
  const X11PortOptions options_;
  // Its methods say from which threads they may be called; outlives the delivery queue, which
  // asks it.
  SourceLookup lookup_;
  SourceLookup primary_lookup_;  // the same, for primary_delivery_
  // Created by start(); its methods say from which threads they may be called.
  std::optional<DeliveryQueue> delivery_;
  std::optional<DeliveryQueue> primary_delivery_;
  // Offers, wake-ups and the stop on their way to the X thread; its methods say which threads.
  PortInbox inbox_{
      {"the clipboard watcher stopped", kLostText, "the X server did not answer in time"}};
  // Any thread.
  std::atomic<bool> started_{false};
  std::atomic<std::thread::id> x_thread_id_{};
  // Pastes waiting for the X thread; any thread queues, the X thread takes.
  std::mutex pastes_mutex_;
  std::deque<std::shared_ptr<PasteTask>> pastes_;

  std::thread x_thread_;
};

}  // namespace

Result<std::unique_ptr<ClipboardPort>> make_x11_clipboard_port(X11PortOptions options) {
  auto connections = open_connections(options.common.display_name, options.common.watch_primary);
  if (!connections) return fail(connections.error());
  return std::unique_ptr<ClipboardPort>(
      std::make_unique<X11ClipboardPort>(std::move(*connections), std::move(options)));
}

}  // namespace bw::daemon
