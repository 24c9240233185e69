// The X11 clipboard port: the X thread that watches and owns CLIPBOARD, and the delivery thread
// that hands finished copies to the daemon in order.
#include "bw/daemon/x11_clipboard_port.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "clip_formats.hpp"
#include "selection_owner.hpp"
#include "selection_reader.hpp"
#include "source_app.hpp"
#include "x_display.hpp"

namespace bw::daemon {

namespace {

using Clock = std::chrono::steady_clock;

// A change of the clipboard's owner, waiting for its turn to be read.
struct OwnerChange {
  OwnerChange(Window who, Time when) : owner(who), time(when) {}
  Window owner = None;  // None: the owner went away
  Time time = CurrentTime;
  std::optional<std::size_t> slot;  // its first questions were sent by the watch thread
  bool replaced = false;            // the watch thread saw the next owner before it could ask
};

// What the delivery thread hands to the daemon, in the order the copies were made.
struct Delivery {
  std::optional<RawCapture> capture;  // nothing: the owner went away
};

struct PendingOffer {
  Offer offer;
  std::shared_ptr<std::promise<Status>> done;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

class X11ClipboardPort final : public ClipboardPort {
 public:
  X11ClipboardPort(std::unique_ptr<XConnection> x, std::unique_ptr<XConnection> watch_x,
                   std::unique_ptr<XConnection> lookup_x, int xfixes_event_base,
                   X11PortOptions options)
      : x_(std::move(x)),
        watch_x_(std::move(watch_x)),
        lookup_x_(std::move(lookup_x)),
        xfixes_event_base_(xfixes_event_base),
        options_(std::move(options)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        watch_wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~X11ClipboardPort() override {
    watch_stop_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(watch_wake_.get(), &one, sizeof one);
    if (watch_thread_.joinable()) watch_thread_.join();
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (x_thread_.joinable()) x_thread_.join();
    fail_pending_offers("the clipboard watcher stopped");
    {
      const std::lock_guard lock(delivery_mutex_);
      delivery_stop_ = true;
    }
    delivery_cv_.notify_all();
    if (delivery_thread_.joinable()) delivery_thread_.join();
    reader_.reset();
    owner_.reset();
    if (!x_->lost()) {
      if (owner_window_ != None) XDestroyWindow(x_->display(), owner_window_);
    }
    if (!watch_x_->lost()) {
      if (watch_window_ != None) XDestroyWindow(watch_x_->display(), watch_window_);
    }
  }

  Status start(ClipboardEvents events) override {
    if (started_.load()) return fail("the clipboard watcher is already running");
    if (wake_.get() < 0 || watch_wake_.get() < 0) {
      return fail("the clipboard watcher could not create its wake-up event");
    }
    events_ = std::move(events);
    Display* d = x_->display();
    const Atoms& a = x_->atoms();
    owner_window_ = make_window(*x_);
    // Owner changes are watched on a connection of their own (see watch_loop()).
    Display* wd = watch_x_->display();
    watch_window_ = make_window(*watch_x_);
    XFixesSelectSelectionInput(wd, watch_window_, watch_x_->atoms().clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(wd, False);
    auto note = [this](std::string_view level, std::string_view message) {
      this->note(level, message);
    };
    reader_.emplace(
        *x_, options_.conversion_timeout, options_.max_capture_bytes,
        [this](std::optional<RawCapture> capture) { capture_read(std::move(capture)); }, note,
        [this] {
          drain_incoming();
          return std::any_of(changes_.begin(), changes_.end(),
                             [](const OwnerChange& c) { return c.owner != None; });
        });
    owner_.emplace(*x_, owner_window_, options_.incr_send_timeout, note);

    // What is on the clipboard already counts as the latest copy; an empty clipboard is one whose
    // owner has gone.
    const Window current = XGetSelectionOwner(d, a.clipboard);
    changes_.push_back(OwnerChange(current, CurrentTime));
    XFlush(d);
    if (x_->lost() || watch_x_->lost()) return fail("the connection to the X display was lost");

    // Offers made from here on (the first on_owner_gone included) wait in the queue.
    started_.store(true);
    x_thread_ = std::thread([this] { run(); });
    watch_thread_ = std::thread([this] { watch_loop(); });
    delivery_thread_ = std::thread([this] { deliver_loop(); });
    return {};
  }

  Status offer(Offer offer) override {
    if (!started_.load()) return fail("the clipboard watcher is not running");
    if (std::this_thread::get_id() == x_thread_id_.load()) return apply_offer(std::move(offer));
    auto done = std::make_shared<std::promise<Status>>();
    auto result = done->get_future();
    {
      const std::lock_guard lock(mutex_);
      if (stopping_ || lost_) return fail(lost_ ? kLostText : "the clipboard watcher stopped");
      offers_.push_back(PendingOffer{std::move(offer), done});
    }
    wake();
    if (result.wait_for(options_.offer_timeout) != std::future_status::ready) {
      return fail("the X server did not answer in time");
    }
    return result.get();
  }

 private:
  static constexpr const char* kLostText = "the connection to the X display was lost";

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
    if (options_.log) options_.log(level, message);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
  }

  // The X thread: the only user of the display connection.
  void run() {
    x_thread_id_.store(std::this_thread::get_id());
    Display* d = x_->display();
    const int xfd = x_->fd();
    for (;;) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wake_.get(), &count, sizeof count);
      std::deque<PendingOffer> offers;
      {
        const std::lock_guard lock(mutex_);
        if (stopping_) break;
        offers.swap(offers_);
      }
      for (PendingOffer& p : offers) p.done->set_value(apply_offer(std::move(p.offer)));

      drain_incoming();
      pump_changes();
      while (!x_->lost() && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle_event(event);
      }
      if (x_->lost() || watch_x_->lost()) break;
      const auto now = Clock::now();
      reader_->on_deadline(now);
      owner_->on_deadline(now);
      pump_changes();
      XFlush(d);
      if (x_->lost()) break;
      if (XEventsQueued(d, QueuedAlready) > 0) continue;

      int timeout = -1;
      for (const auto& due : {reader_->deadline(), owner_->deadline()}) {
        if (!due) continue;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
        const int wait = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
      }
      std::array<pollfd, 2> fds{pollfd{xfd, POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
      ::poll(fds.data(), fds.size(), timeout);
    }
    if (x_->lost() || watch_x_->lost()) {
      {
        const std::lock_guard lock(mutex_);
        lost_ = true;
      }
      note("error", "lost the connection to the X display; the clipboard is no longer watched");
      fail_pending_offers(kLostText);
    }
  }

  void fail_pending_offers(const char* text) {
    std::deque<PendingOffer> offers;
    {
      const std::lock_guard lock(mutex_);
      offers.swap(offers_);
    }
    for (PendingOffer& p : offers) p.done->set_value(fail(text));
  }

  // Takes the owner changes the watch thread has handed over. X thread.
  void drain_incoming() {
    const std::lock_guard lock(incoming_mutex_);
    while (!incoming_.empty()) {
      changes_.push_back(incoming_.front());
      incoming_.pop_front();
    }
  }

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
        if (XGetSelectionOwner(x_->display(), x_->atoms().clipboard) == None) push_owner_gone();
        continue;
      }
      // A copy that another has replaced before we could ask cannot be read any more: the
      // question would go to the new owner and bring its copy twice.
      if (change.replaced || changes_.size() > 1) {
        changes_.pop_front();
        note("info", "a copy was replaced by the next one before it could be read");
        continue;
      }
      if (!reader_->begin(change.owner, change.time)) return;  // every slot busy: later
      changes_.pop_front();
    }
  }

  // The watch thread: a connection that does nothing but wait for owner changes, so that the
  // first questions to a new owner leave at once, whatever the X thread is busy with (reading a
  // large answer, waiting on a slow server). Programs like xclip hold a copy only until the next
  // program takes the clipboard, and a question goes to whoever owns the clipboard when the
  // server gets it.
  void watch_loop() {
    Display* d = watch_x_->display();
    const int event_type = xfixes_event_base_ + XFixesSelectionNotify;
    const Atom clipboard = watch_x_->atoms().clipboard;
    std::vector<XFixesSelectionNotifyEvent> batch;
    while (!watch_stop_.load()) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(watch_wake_.get(), &count, sizeof count);
      batch.clear();
      while (!watch_x_->lost() && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != event_type) continue;
        const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (e.selection == clipboard) batch.push_back(e);
      }
      if (watch_x_->lost()) {
        wake();
        return;
      }
      if (!batch.empty()) hand_over(batch);
      std::array<pollfd, 2> fds{pollfd{watch_x_->fd(), POLLIN, 0},
                                pollfd{watch_wake_.get(), POLLIN, 0}};
      ::poll(fds.data(), fds.size(), -1);
    }
  }

  // Asks the newest owner of `batch` at once; the owners it replaced cannot be asked any more.
  void hand_over(const std::vector<XFixesSelectionNotifyEvent>& batch) {
    std::size_t last = batch.size();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].subtype == XFixesSetSelectionOwnerNotify) last = i;
    }
    Display* d = watch_x_->display();
    std::optional<std::size_t> asked;
    {
      const std::lock_guard lock(incoming_mutex_);
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& e = batch[i];
        if (e.subtype != XFixesSetSelectionOwnerNotify) {
          incoming_.push_back(OwnerChange(None, CurrentTime));
          continue;
        }
        if (e.owner == owner_window_) continue;  // our own offer is not a copy
        OwnerChange change(e.owner, e.selection_timestamp);
        if (i != last) {
          change.replaced = true;
        } else {
          change.slot = reader_->claim_slot();
          asked = change.slot;
        }
        // Handed over before the questions leave, so the X thread knows the read when the
        // answers come.
        incoming_.push_back(change);
      }
    }
    if (asked) {
      reader_->ask_first(d, watch_x_->atoms(), *asked, batch[last].selection_timestamp);
      XFlush(d);
    }
    wake();
  }

  void capture_read(std::optional<RawCapture> capture) {
    if (!capture) return;
    {
      const std::lock_guard lock(delivery_mutex_);
      deliveries_.push_back(Delivery{std::move(capture)});
    }
    delivery_cv_.notify_one();
  }

  // Which program made a copy, asked on a connection of the delivery thread's own: the
  // questions take several round trips, and the X thread must stay free to ask the next owner
  // for its copy before that one is replaced too. The owner is asked right after its copy was
  // read, which is almost always while it still runs.
  std::optional<std::string> source_app(Window owner) const {
    if (!lookup_x_ || lookup_x_->lost()) return std::nullopt;
    return source_app_of(*lookup_x_, owner);
  }

  void push_owner_gone() {
    {
      const std::lock_guard lock(delivery_mutex_);
      deliveries_.push_back(Delivery{});
    }
    delivery_cv_.notify_one();
  }

  Status apply_offer(Offer offer) {
    if (x_->lost()) return fail(kLostText);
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
    auto status = owner_->take(std::move(offer), event.xproperty.time);
    // Copies queued before ours can no longer be read: their owners have lost the clipboard to us.
    if (status) {
      drain_incoming();
      for (const OwnerChange& change : changes_) {
        if (change.slot) reader_->release_slot(*change.slot);
      }
      changes_.clear();
    }
    XFlush(d);
    return status;
  }

  // The delivery thread: decodes what the X thread read and calls the daemon, in order.
  void deliver_loop() {
    for (;;) {
      Delivery next;
      {
        std::unique_lock lock(delivery_mutex_);
        delivery_cv_.wait(lock, [this] { return delivery_stop_ || !deliveries_.empty(); });
        if (deliveries_.empty()) return;  // stopping and nothing left
        next = std::move(deliveries_.front());
        deliveries_.pop_front();
      }
      try {
        if (!next.capture) {
          if (events_.on_owner_gone) events_.on_owner_gone();
          continue;
        }
        RawCapture& raw = *next.capture;
        std::optional<std::string> source = source_app(raw.owner);
        Result<ClipContent> content =
            raw.files ? Result<ClipContent>(std::move(*raw.files))
                      : content_from_bytes(raw.format, raw.target, std::move(raw.bytes));
        if (!content) {
          note("info", "a copy was not stored: " + content.error());
          continue;
        }
        if (events_.on_capture) {
          events_.on_capture(Capture{std::move(*content), std::move(source)});
        }
      } catch (const std::exception& e) {
        note("error", std::string("the clipboard handler failed: ") + e.what());
      } catch (...) {
        note("error", "the clipboard handler failed");
      }
    }
  }

  std::unique_ptr<XConnection> x_;
  std::unique_ptr<XConnection> watch_x_;   // the watch thread only, once started
  std::unique_ptr<XConnection> lookup_x_;  // delivery thread only; may be missing
  const int xfixes_event_base_;
  const X11PortOptions options_;
  Fd wake_;
  Fd watch_wake_;
  std::atomic<bool> watch_stop_{false};
  ClipboardEvents events_;
  std::atomic<bool> started_{false};
  std::atomic<std::thread::id> x_thread_id_{};

  // Owner changes from the watch thread, in order.
  std::mutex incoming_mutex_;
  std::deque<OwnerChange> incoming_;

  // X thread only (set up by start() before the thread runs); the watch window is the watch
  // connection's.
  Window watch_window_ = None;
  Window owner_window_ = None;
  std::optional<SelectionReader> reader_;
  std::optional<SelectionOwner> owner_;
  std::deque<OwnerChange> changes_;

  // Offers from other threads.
  std::mutex mutex_;
  std::deque<PendingOffer> offers_;
  bool stopping_ = false;
  bool lost_ = false;

  // Finished copies on their way to the daemon.
  std::mutex delivery_mutex_;
  std::condition_variable delivery_cv_;
  std::deque<Delivery> deliveries_;
  bool delivery_stop_ = false;

  std::thread delivery_thread_;
  std::thread x_thread_;
  std::thread watch_thread_;
};

}  // namespace

Result<std::unique_ptr<ClipboardPort>> make_x11_clipboard_port(X11PortOptions options) {
  auto x = XConnection::open(options.display_name);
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
  auto watch = XConnection::open(options.display_name);
  if (!watch) return fail(watch.error());
  // A third connection for asking who made a copy; without it copies are kept unnamed.
  auto lookup = XConnection::open(options.display_name);
  return std::unique_ptr<ClipboardPort>(std::make_unique<X11ClipboardPort>(
      std::move(*x), std::move(*watch), lookup ? std::move(*lookup) : nullptr, event_base,
      std::move(options)));
}

}  // namespace bw::daemon
