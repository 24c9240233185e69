// The Wayland clipboard port: the Wayland thread, which alone uses the connection to the
// compositor. It watches the seat's selection through a data-control device, whose offers the
// copy reader reads (copy_reader.hpp) and whose selection our offers take (data_sources.hpp);
// finished copies leave through the delivery queue, on a thread of its own.
#include "bw/daemon/wayland_clipboard_port.hpp"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "bw/daemon/port/delivery_queue.hpp"
#include "bw/daemon/port/port_inbox.hpp"
#include "bw/daemon/port/port_thread.hpp"
#include "copy_reader.hpp"
#include "data_sources.hpp"
#include "pipe_transfer.hpp"
#include "wayland_connection.hpp"

namespace bw::daemon {

namespace {

constexpr const char* kLostText = "the connection to the Wayland compositor was lost";

class WaylandClipboardPort final : public ClipboardPort {
 public:
  WaylandClipboardPort(std::unique_ptr<WaylandConnection> wl, PortOptions options)
      : first_(std::move(wl)), options_(std::move(options)) {}

  ~WaylandClipboardPort() override {
    inbox_.stop();
    if (thread_.joinable()) thread_.join();
    // An offer made from on_owner_gone may wait on the delivery thread: answer it before
    // waiting for that thread.
    inbox_.fail_waiting(inbox_.texts().stopped);
    delivery_.reset();
    primary_delivery_.reset();
    close_session();
  }

  Status start(ClipboardEvents events) override {
    if (started_.load()) return fail("the clipboard port is already started");
    if (!inbox_.valid()) return fail("cannot create an event descriptor");
    if (options_.watch_primary) {
      // A queue of its own: a selection is neither a copy nor a clipboard going empty.
      ClipboardEvents selected;
      selected.on_capture = [found = events.on_capture](Capture capture) {
        capture.primary = true;
        found(std::move(capture));
      };
      primary_delivery_.emplace(std::move(selected), options_.log);
    }
    delivery_.emplace(std::move(events), options_.log);
    open_session(std::move(first_));
    // Offers made from here on (the first on_owner_gone included) wait in the inbox.
    started_.store(true);
    thread_ = std::thread([this] {
      run_port_thread(inbox_, options_,
                      PortSession{[this] { serve(); }, [this] { close_session(); },
                                  [this] { return reopen(); }, kLostText,
                                  "connected to the Wayland compositor again; watching the "
                                  "clipboard"});
    });
    return {};
  }

  Status offer(Offer offer) override {
    if (!started_.load()) return fail(inbox_.texts().stopped);
    // The newest entry offered again because its owner went away must not take the clipboard
    // from a program that copied in the meantime.
    return inbox_.submit(std::move(offer), delivery_->answering_owner_gone(),
                         options_.offer_timeout);
  }

  Status withdraw() override {
    if (!started_.load()) return fail(inbox_.texts().stopped);
    return inbox_.submit(std::nullopt, false, options_.offer_timeout);
  }

  Status paste_keys() override {
    return fail(std::string(kCannotTypeText) +
                ": this daemon does not yet type through the virtual keyboard protocol "
                "(zwp_virtual_keyboard_v1)");
  }

 private:
  void note(std::string_view level, std::string_view message) const {
    if (options_.log) options_.log(level, message);
  }

  // Watches the seat's selection on `wl`: by start(), then by the Wayland thread after a
  // reconnect.
  void open_session(std::unique_ptr<WaylandConnection> wl) {
    wl_ = std::move(wl);
    reader_.emplace(*wl_, options_, *delivery_);
    if (primary_delivery_ && wl_->reports_primary()) {
      primary_reader_.emplace(*wl_, options_, *primary_delivery_);
    } else if (primary_delivery_ && !std::exchange(primary_unavailable_noted_, true)) {
      note("info",
           "the compositor offers data-control version 1 only, so the primary selection cannot "
           "be watched");
    }
    sources_.emplace(*wl_, options_);
    device_finished_ = false;
    selection_taken_ = false;
    device_.reset(zwlr_data_control_manager_v1_get_data_device(wl_->manager(), wl_->seat()));
    zwlr_data_control_device_v1_add_listener(device_.get(), &kDeviceListener, this);
    wl_->flush();
  }

  void close_session() {
    primary_reader_.reset();
    reader_.reset();
    sources_.reset();
    device_.reset();
    wl_.reset();
  }

  bool reopen() {
    auto wl = WaylandConnection::open(options_.display_name, options_.watch_primary);
    if (!wl) return false;
    open_session(std::move(*wl));
    return true;
  }

  // ---- the device's events ----

  static WaylandClipboardPort& self(void* data) {
    return *static_cast<WaylandClipboardPort*>(data);
  }
  static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* offer) {
    self(data).reader_->on_data_offer(offer);
  }
  static void on_selection(void* data, zwlr_data_control_device_v1*,
                           zwlr_data_control_offer_v1* offer) {
    auto& port = self(data);
    port.selection_taken_ = offer != nullptr;
    // The clipboard we emptied ourselves is nobody going away.
    const bool withdrawn = port.sources_->take_withdrawn() && offer == nullptr;
    port.reader_->on_selection(offer, port.sources_->holds_selection() || withdrawn);
  }
  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    self(data).note("warn", "the compositor ended the clipboard watch (the seat went away)");
    self(data).device_finished_ = true;
  }
  static void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                                   zwlr_data_control_offer_v1* offer) {
    auto& port = self(data);
    if (!port.primary_reader_) {
      port.reader_->on_primary_selection(offer);
      return;
    }
    // Announced to the clipboard's reader, like every offer: the primary reader takes it on.
    if (offer != nullptr) port.reader_->release(offer);
    port.primary_reader_->on_selection(offer, false);
  }
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener{
      on_data_offer, on_selection, on_finished, on_primary_selection};

  // Takes the clipboard for `offer`; with `only_if_unowned`, only when nobody has copied since
  // the owner went away. No offer: withdraws ours.
  Status apply_offer(std::optional<Offer> offer, bool only_if_unowned) {
    if (!wl_ || !device_) return fail(kLostText);
    if (!offer) {
      sources_->withdraw();
      return {};
    }
    if (only_if_unowned && selection_taken_) return {};
    return sources_->take(std::move(*offer), device_.get());
  }

  // Until the port stops or the connection breaks.
  void serve() {
    wl_display* d = wl_->display();
    std::vector<pollfd> fds;
    for (;;) {
      const bool running =
          inbox_.apply_waiting([this](std::optional<Offer> offer, bool only_if_unowned) {
            return apply_offer(std::move(offer), only_if_unowned);
          });
      if (!running) {
        // Copies already read are handed on; the rest are given up.
        reader_->hand_on();
        if (primary_reader_) primary_reader_->hand_on();
        return;
      }
      while (wl_display_prepare_read(d) != 0) {
        if (wl_display_dispatch_pending(d) < 0) return;
      }
      if (!wl_->flush()) {
        wl_display_cancel_read(d);
        return;
      }
      fds.clear();
      fds.push_back({wl_->fd(), POLLIN, 0});
      fds.push_back({inbox_.wake_fd(), POLLIN, 0});
      reader_->add_poll_fds(fds);
      if (primary_reader_) primary_reader_->add_poll_fds(fds);
      sources_->add_poll_fds(fds);
      const bool timed =
          reader_->busy() || sources_->busy() || (primary_reader_ && primary_reader_->busy());
      const int n = ::poll(fds.data(), fds.size(), timed ? 250 : -1);
      if (n < 0 && errno != EINTR) {
        wl_display_cancel_read(d);
        return;
      }
      if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (wl_display_read_events(d) < 0) return;
      } else {
        wl_display_cancel_read(d);
      }
      if (fds[1].revents & POLLIN) inbox_.clear_wake();
      if (wl_display_dispatch_pending(d) < 0 || device_finished_) return;
      const auto now = PipeClock::now();
      reader_->pump(now);
      if (primary_reader_) primary_reader_->pump(now);
      sources_->pump(now);
    }
  }

  // The first connection, until start() takes it.
  std::unique_ptr<WaylandConnection> first_;
  // Read-only once constructed; note() runs on every thread of the port.
  const PortOptions options_;
  // Set up by start() on the caller's thread, then used by the Wayland thread alone (which sets
  // them up again after a reconnect; the destructor uses them once that thread has ended).
  std::unique_ptr<WaylandConnection> wl_;
  WaylandPtr<zwlr_data_control_device_v1> device_;
  bool device_finished_ = false;
  bool selection_taken_ = false;  // somebody (us included) holds the clipboard
  std::optional<CopyReader> reader_;
  std::optional<CopyReader> primary_reader_;  // with the primary selection watched and reported
  bool primary_unavailable_noted_ = false;
  std::optional<DataSources> sources_;
  // Created by start(); its methods say from which threads they may be called.
  std::optional<DeliveryQueue> delivery_;
  std::optional<DeliveryQueue> primary_delivery_;
  // Any thread; its methods say which.
  PortInbox inbox_{{"the clipboard port has stopped", kLostText,
                    "the Wayland compositor did not answer in time"}};
  std::atomic<bool> started_{false};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<ClipboardPort>> make_wayland_clipboard_port(PortOptions options) {
  if (options.display_name.empty()) {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    if (env == nullptr || *env == '\0') return fail("WAYLAND_DISPLAY is not set");
  }
  auto wl = WaylandConnection::open(options.display_name, options.watch_primary);
  if (!wl) return fail(wl.error());
  return std::unique_ptr<ClipboardPort>(
      std::make_unique<WaylandClipboardPort>(std::move(*wl), std::move(options)));
}

}  // namespace bw::daemon
