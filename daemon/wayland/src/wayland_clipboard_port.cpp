// The Wayland clipboard port: the Wayland thread watches the seat's selection through
// data-control, reads each new copy through pipes and answers pastes of what we offer; the
// delivery thread turns what was read into Captures, in the order the copies were made.
#include "bw/daemon/wayland_clipboard_port.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "bw/daemon/offer_ticket.hpp"
#include "clip_formats.hpp"
#include "pipe_transfer.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace bw::daemon {

namespace {

using Clock = PipeClock;

struct PendingOffer {
  Offer offer;
  bool only_if_unowned = false;
  std::shared_ptr<OfferTicket> ticket;
};

// What a data-control offer announced before it became the selection.
struct OfferTypes {
  std::vector<std::string> mime_types;
};

// One copy being read: the password-manager hint (when offered) and the best format, then the
// next format while the ones before it gave nothing.
struct CopyRead {
  zwlr_data_control_offer_v1* offer = nullptr;
  std::vector<CaptureCandidate> candidates;
  std::size_t candidate = 0;
  std::unique_ptr<PipeReader> hint;
  std::unique_ptr<PipeReader> data;
  Clock::time_point started = Clock::now();
  bool owner_gone = false;  // not a copy: the clipboard became empty
  bool finished = false;
  bool dropped = false;
  std::string bytes;
};

// Handed to the delivery thread.
struct Delivery {
  bool owner_gone = false;
  CaptureFormat format{};
  std::string target;
  std::string bytes;
};

thread_local bool t_answering_owner_gone = false;

// What a source of ours answers for each format, built once per offer.
struct Served {
  enum class Kind { Text, Image, Files } kind = Kind::Text;
  std::shared_ptr<const std::string> text;  // text, or the paths one a line
  std::shared_ptr<const std::string> uri_list;
  std::shared_ptr<const std::string> gnome_copied_files;
  std::string png_path;
  mutable std::weak_ptr<const std::string> png;  // pastes at the same moment share one read
};

std::vector<std::string> served_types(const Served& s) {
  if (s.kind == Served::Kind::Image) return {"image/png"};
  std::vector<std::string> types;
  if (s.kind == Served::Kind::Files) {
    types = {"text/uri-list", "x-special/gnome-copied-files"};
  }
  for (const char* t :
       {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"}) {
    types.emplace_back(t);
  }
  return types;
}

auto shared(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

class WaylandClipboardPort final : public ClipboardPort {
 public:
  explicit WaylandClipboardPort(WaylandPortOptions options) : options_(std::move(options)) {}

  ~WaylandClipboardPort() override {
    {
      const std::lock_guard lock(offers_mutex_);
      stopping_ = true;
    }
    wake_.signal();
    stop_wait_.notify_all();
    if (thread_.joinable()) thread_.join();
    // An offer made from on_owner_gone may wait on the delivery thread: answer it before
    // waiting for that thread.
    fail_pending("the clipboard port has stopped");
    {
      const std::lock_guard lock(delivery_mutex_);
      delivery_stopping_ = true;
    }
    delivery_wake_.notify_all();
    if (delivery_thread_.joinable()) delivery_thread_.join();
    fail_pending("the clipboard port has stopped");
    disconnect();
  }

  Status connect() {
    const char* name = options_.display_name.empty() ? nullptr : options_.display_name.c_str();
    display_ = wl_display_connect(name);
    if (display_ == nullptr) return fail("no Wayland display could be opened");
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    if (wl_display_roundtrip(display_) < 0) {
      disconnect();
      return fail("the Wayland compositor did not answer");
    }
    if (manager_ == nullptr) {
      disconnect();
      return fail("the compositor does not offer the data-control protocol");
    }
    if (seat_ == nullptr) {
      disconnect();
      return fail("the compositor has no seat");
    }
    return {};
  }

  Status start(ClipboardEvents events) override {
    if (thread_.joinable()) return fail("the clipboard port is already started");
    events_ = std::move(events);
    if (!wake_.valid()) return fail("cannot create an event descriptor");
    delivery_thread_ = std::thread([this] { deliver_loop(); });
    thread_ = std::thread([this] { wayland_loop(); });
    return {};
  }

  Status offer(Offer offer) override {
    if (std::holds_alternative<OfferImage>(offer)) {
      const auto& path = std::get<OfferImage>(offer).png_path;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) {
        return fail("the picture file is missing: " + path);
      }
    }
    auto ticket = std::make_shared<OfferTicket>("the Wayland compositor did not answer in time");
    {
      const std::lock_guard lock(offers_mutex_);
      if (stopping_ || !thread_.joinable()) return fail("the clipboard port has stopped");
      if (lost_) return fail("the connection to the Wayland compositor was lost");
      offers_.push_back(PendingOffer{std::move(offer), t_answering_owner_gone, ticket});
    }
    wake_.signal();
    return ticket->wait(options_.offer_timeout);
  }

 private:
  void note(std::string_view level, std::string_view message) const {
    if (options_.log) options_.log(level, message);
  }

  // ---- connection ----

  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandClipboardPort*>(data);
    const std::string_view iface(interface);
    if (iface == zwlr_data_control_manager_v1_interface.name && self->manager_ == nullptr) {
      // Version 1: the primary selection (version 2) is not the clipboard and is not watched.
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (iface == wl_seat_interface.name && self->seat_ == nullptr) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface,
                                                           std::min<std::uint32_t>(version, 2)));
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

  void disconnect() {
    for (auto& r : reads_) {
      if (r->offer != nullptr) zwlr_data_control_offer_v1_destroy(r->offer);
    }
    reads_.clear();
    writers_.clear();
    for (auto* offer : announced_) {
      delete static_cast<OfferTypes*>(zwlr_data_control_offer_v1_get_user_data(offer));
      zwlr_data_control_offer_v1_destroy(offer);
    }
    announced_.clear();
    for (auto& [source, served] : sources_) zwlr_data_control_source_v1_destroy(source);
    sources_.clear();
    own_source_ = nullptr;
    if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
    if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
    device_ = nullptr;
    manager_ = nullptr;
    seat_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
    selection_taken_ = false;
  }

  void watch() {
    device_finished_ = false;
    initial_selection_ = true;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    wl_display_flush(display_);
  }

  // ---- the device: offers announced and the selection ----

  static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboardPort*>(data);
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, new OfferTypes);
    self->announced_.push_back(offer);
  }
  static void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* mime_type) {
    static_cast<OfferTypes*>(data)->mime_types.emplace_back(mime_type);
  }
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};

  static void on_selection(void* data, zwlr_data_control_device_v1*,
                           zwlr_data_control_offer_v1* offer) {
    static_cast<WaylandClipboardPort*>(data)->selection_changed(offer);
  }
  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    auto* self = static_cast<WaylandClipboardPort*>(data);
    self->note("warn", "the compositor ended the clipboard watch (the seat went away)");
    self->device_finished_ = true;
  }
  static void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                                   zwlr_data_control_offer_v1* offer) {
    if (offer != nullptr) static_cast<WaylandClipboardPort*>(data)->forget(offer);
  }
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener{
      on_data_offer, on_selection, on_finished, on_primary_selection};

  // Takes an announced offer out of the list and returns what it offered.
  OfferTypes take_announced(zwlr_data_control_offer_v1* offer) {
    auto it = std::find(announced_.begin(), announced_.end(), offer);
    if (it != announced_.end()) announced_.erase(it);
    auto* types = static_cast<OfferTypes*>(zwlr_data_control_offer_v1_get_user_data(offer));
    OfferTypes out = types != nullptr ? std::move(*types) : OfferTypes{};
    delete types;
    zwlr_data_control_offer_v1_set_user_data(offer, nullptr);
    return out;
  }
  void forget(zwlr_data_control_offer_v1* offer) {
    take_announced(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }

  void selection_changed(zwlr_data_control_offer_v1* offer) {
    // A selection event names the newest offer; older ones that never became it are done with.
    while (!announced_.empty() && announced_.front() != offer) forget(announced_.front());
    // The first event tells what the clipboard held when we began watching. An empty clipboard
    // then is no program going away, as on X11, where the daemon only learns of owners that
    // change while it watches.
    const bool initial = std::exchange(initial_selection_, false);
    if (offer == nullptr) {
      selection_taken_ = false;
      if (own_source_ != nullptr || initial) return;  // ours is still held: nothing was lost
      auto gone = std::make_unique<CopyRead>();
      gone->owner_gone = true;
      gone->finished = true;
      reads_.push_back(std::move(gone));
      return;
    }
    selection_taken_ = true;
    OfferTypes types = take_announced(offer);
    // Our own source is the selection while it has not been cancelled: not a new copy.
    if (own_source_ != nullptr) {
      zwlr_data_control_offer_v1_destroy(offer);
      return;
    }
    auto read = std::make_unique<CopyRead>();
    read->offer = offer;
    read->candidates = capture_candidates(types.mime_types);
    if (read->candidates.empty()) {
      zwlr_data_control_offer_v1_destroy(offer);
      return;
    }
    const bool hinted = std::find(types.mime_types.begin(), types.mime_types.end(),
                                  kPasswordManagerHint) != types.mime_types.end();
    if (hinted) read->hint = receive(offer, std::string(kPasswordManagerHint));
    read->data = receive(offer, read->candidates[0].target);
    reads_.push_back(std::move(read));
  }

  std::unique_ptr<PipeReader> receive(zwlr_data_control_offer_v1* offer, const std::string& type) {
    auto reader = std::make_unique<PipeReader>();
    if (reader->invalid()) return reader;
    zwlr_data_control_offer_v1_receive(offer, type.c_str(), reader->write_end());
    // The request carries a duplicate of the descriptor once flushed; ours must close so the
    // read sees its end when the copying program closes its own.
    wl_display_flush(display_);
    reader->sent();
    return reader;
  }

  // ---- reading copies ----

  void end_read(CopyRead& r, bool dropped) {
    r.finished = true;
    r.dropped = dropped;
    r.hint.reset();
    r.data.reset();
    if (r.offer != nullptr) zwlr_data_control_offer_v1_destroy(r.offer);
    r.offer = nullptr;
  }

  void advance(CopyRead& r) {
    if (r.finished) return;
    const auto limit = options_.max_capture_bytes;
    if (r.hint) {
      const auto state = r.hint->pump(64 * 1024);
      if (state == PipeReader::State::Done) {
        if (is_secret_hint(r.hint->take())) {
          end_read(r, true);  // a password manager's copy: never stored
          return;
        }
        r.hint.reset();
      } else if (state == PipeReader::State::Failed) {
        end_read(r, true);  // a hint that cannot be read may mark a secret: not stored
        return;
      }
    }
    if (r.data) {
      const auto state = r.data->pump(limit);
      if (state == PipeReader::State::Failed) {
        note("warn", "a copy was not read: it is larger than the daemon keeps, or its pipe broke");
        end_read(r, true);
        return;
      }
      if (state == PipeReader::State::Done && r.bytes.empty()) {
        r.bytes = r.data->take();
        if (r.bytes.empty() && r.candidate + 1 < r.candidates.size()) {
          ++r.candidate;
          r.data = receive(r.offer, r.candidates[r.candidate].target);
          return;
        }
        r.data.reset();
      }
    }
    if (!r.data && !r.hint) {
      const bool empty = r.bytes.empty();
      end_read(r, empty);
    }
  }

  void check_time(CopyRead& r, Clock::time_point now) {
    if (r.finished) return;
    const auto stalled = [&](const std::unique_ptr<PipeReader>& p) {
      return p && now - p->last_progress() > options_.read_stall_timeout;
    };
    if (now - r.started > options_.transfer_timeout) {
      note("warn", "a copy was given up: it took longer than the daemon waits");
      end_read(r, true);
    } else if (stalled(r.data)) {
      note("warn", "a copy was given up: the copying program stopped sending it");
      end_read(r, true);
    } else if (stalled(r.hint)) {
      end_read(r, true);  // a hint that never arrives may mark a secret: do not store it
    }
  }

  // Hands finished copies on in the order they were made.
  void hand_on() {
    std::vector<Delivery> out;
    while (!reads_.empty() && reads_.front()->finished) {
      CopyRead& r = *reads_.front();
      if (r.owner_gone) {
        out.push_back(Delivery{true, {}, {}, {}});
      } else if (!r.dropped) {
        const auto& c = r.candidates[r.candidate];
        out.push_back(Delivery{false, c.format, c.target, std::move(r.bytes)});
      }
      reads_.pop_front();
    }
    if (out.empty()) return;
    {
      const std::lock_guard lock(delivery_mutex_);
      for (auto& d : out) deliveries_.push_back(std::move(d));
    }
    delivery_wake_.notify_one();
  }

  void deliver_loop() {
    for (;;) {
      Delivery d;
      {
        std::unique_lock lock(delivery_mutex_);
        delivery_wake_.wait(lock, [this] { return delivery_stopping_ || !deliveries_.empty(); });
        if (deliveries_.empty()) return;
        d = std::move(deliveries_.front());
        deliveries_.pop_front();
      }
      if (d.owner_gone) {
        if (events_.on_owner_gone) {
          t_answering_owner_gone = true;
          events_.on_owner_gone();
          t_answering_owner_gone = false;
        }
        continue;
      }
      auto content = content_from_bytes(d.format, d.target, std::move(d.bytes));
      if (!content) {
        note("warn", "a copy was not stored: " + content.error());
        continue;
      }
      if (events_.on_capture) events_.on_capture(Capture{std::move(*content), std::nullopt});
    }
  }

  // ---- serving our offers ----

  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type,
                      std::int32_t fd) {
    static_cast<WaylandClipboardPort*>(data)->send(source, mime_type, fd);
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<WaylandClipboardPort*>(data);
    if (self->own_source_ == source) self->own_source_ = nullptr;
    self->sources_.erase(source);
    zwlr_data_control_source_v1_destroy(source);
  }
  static constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};

  std::shared_ptr<const std::string> answer_for(const Served& s, std::string_view type) {
    if (s.kind == Served::Kind::Image) {
      if (type != "image/png") return nullptr;
      if (auto held = s.png.lock()) return held;
      std::ifstream in(s.png_path, std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.good() && !in.eof()) {
        note("error", "the picture to paste could not be read: " + s.png_path);
        return nullptr;
      }
      auto png = shared(std::move(bytes));
      s.png = png;
      return png;
    }
    if (s.kind == Served::Kind::Files) {
      if (type == "text/uri-list") return s.uri_list;
      if (type == "x-special/gnome-copied-files") return s.gnome_copied_files;
    }
    if (type == "STRING") return shared(latin1_from_utf8(*s.text));
    for (const char* t : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT"}) {
      if (type == t) return s.text;
    }
    return nullptr;
  }

  void send(zwlr_data_control_source_v1* source, const char* mime_type, int fd) {
    auto it = sources_.find(source);
    auto data = it == sources_.end() ? nullptr : answer_for(it->second, mime_type);
    if (!data) data = shared({});  // closing at once tells the reader there is nothing
    auto writer = std::make_unique<PipeWriter>(fd, std::move(data));
    if (!writer->pump()) writers_.push_back(std::move(writer));
  }

  Status apply_offer(Offer offer, bool only_if_unowned) {
    if (display_ == nullptr || device_ == nullptr) {
      return fail("the connection to the Wayland compositor was lost");
    }
    // Another program copied after the owner went away: its copy stays.
    if (only_if_unowned && selection_taken_) return {};
    Served s;
    if (auto* text = std::get_if<OfferText>(&offer)) {
      s.kind = Served::Kind::Text;
      s.text = shared(std::move(text->text));
    } else if (auto* image = std::get_if<OfferImage>(&offer)) {
      s.kind = Served::Kind::Image;
      s.png_path = std::move(image->png_path);
    } else {
      auto& files = std::get<OfferFiles>(offer);
      s.kind = Served::Kind::Files;
      s.text = shared(text_from_paths(files.paths));
      s.uri_list = shared(uri_list_from_paths(files.paths));
      s.gnome_copied_files = shared(gnome_copied_files_from_paths(files.paths));
    }
    auto* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    for (const auto& type : served_types(s)) {
      zwlr_data_control_source_v1_offer(source, type.c_str());
    }
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
    sources_.emplace(source, std::move(s));
    own_source_ = source;
    zwlr_data_control_device_v1_set_selection(device_, source);
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      return fail("the connection to the Wayland compositor was lost");
    }
    return {};
  }

  // ---- the Wayland thread ----

  void wayland_loop() {
    auto delay = std::chrono::milliseconds(250);
    watch();
    for (;;) {
      if (!run_connected()) return;  // stopping
      // The compositor went away: fail what waits, then try the same display again.
      note("error", "the connection to the Wayland compositor was lost");
      {
        const std::lock_guard lock(offers_mutex_);
        lost_ = true;
      }
      disconnect();
      fail_pending("the connection to the Wayland compositor was lost");
      for (;;) {
        {
          std::unique_lock lock(offers_mutex_);
          if (stop_wait_.wait_for(lock, delay, [this] { return stopping_; })) return;
        }
        if (connect()) break;
        delay = std::min(delay * 2, options_.reconnect_max_delay);
      }
      delay = std::chrono::milliseconds(250);
      {
        const std::lock_guard lock(offers_mutex_);
        lost_ = false;
      }
      note("info", "connected to the Wayland compositor again; watching the clipboard");
      watch();
    }
  }

  void fail_pending(const std::string& text) {
    std::deque<PendingOffer> pending;
    {
      const std::lock_guard lock(offers_mutex_);
      pending.swap(offers_);
    }
    for (auto& p : pending) {
      if (p.ticket->take()) p.ticket->finish(fail(text));
    }
  }

  // Runs until the port stops (false) or the connection is lost (true).
  bool run_connected() {
    const int display_fd = wl_display_get_fd(display_);
    std::vector<pollfd> fds;
    for (;;) {
      std::deque<PendingOffer> pending;
      {
        const std::lock_guard lock(offers_mutex_);
        if (stopping_) {
          // Copies already read are handed on; the rest are given up.
          hand_on();
          return false;
        }
        pending.swap(offers_);
      }
      for (auto& p : pending) {
        if (p.ticket->take()) p.ticket->finish(apply_offer(std::move(p.offer), p.only_if_unowned));
      }
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return true;
      }
      if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return true;
      }
      fds.clear();
      fds.push_back({display_fd, POLLIN, 0});
      fds.push_back({wake_.get(), POLLIN, 0});
      for (auto& r : reads_) {
        if (r->hint) fds.push_back({r->hint->read_fd(), POLLIN, 0});
        if (r->data) fds.push_back({r->data->read_fd(), POLLIN, 0});
      }
      for (auto& w : writers_) fds.push_back({w->fd(), POLLOUT, 0});
      const bool timed = !reads_.empty() || !writers_.empty();
      const int n = ::poll(fds.data(), fds.size(), timed ? 250 : -1);
      if (n < 0 && errno != EINTR) {
        wl_display_cancel_read(display_);
        return true;
      }
      if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (wl_display_read_events(display_) < 0) return true;
      } else {
        wl_display_cancel_read(display_);
      }
      if (fds[1].revents & POLLIN) wake_.clear();
      if (wl_display_dispatch_pending(display_) < 0) return true;
      if (device_finished_) return true;
      const auto now = Clock::now();
      for (auto& r : reads_) {
        advance(*r);
        check_time(*r, now);
      }
      hand_on();
      std::erase_if(writers_, [&](const std::unique_ptr<PipeWriter>& w) {
        return w->pump() || now - w->started() > options_.send_timeout;
      });
    }
  }

  WaylandPortOptions options_;
  ClipboardEvents events_;

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  bool device_finished_ = false;
  bool initial_selection_ = true;
  std::list<zwlr_data_control_offer_v1*> announced_;
  bool selection_taken_ = false;  // somebody (us included) holds the clipboard
  zwlr_data_control_source_v1* own_source_ = nullptr;
  std::map<zwlr_data_control_source_v1*, Served> sources_;
  std::deque<std::unique_ptr<CopyRead>> reads_;
  std::vector<std::unique_ptr<PipeWriter>> writers_;

  // Offers from callers, and the stop request.
  class Wake {
   public:
    Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Wake() {
      if (fd_ >= 0) ::close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    void signal() const {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
    }
    void clear() const {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
    }

   private:
    int fd_;
  };
  Wake wake_;
  std::mutex offers_mutex_;
  std::condition_variable stop_wait_;
  std::deque<PendingOffer> offers_;
  bool stopping_ = false;
  bool lost_ = false;
  std::thread thread_;

  std::mutex delivery_mutex_;
  std::condition_variable delivery_wake_;
  std::deque<Delivery> deliveries_;
  bool delivery_stopping_ = false;
  std::thread delivery_thread_;
};

}  // namespace

Result<std::unique_ptr<ClipboardPort>> make_wayland_clipboard_port(WaylandPortOptions options) {
  if (options.display_name.empty()) {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    if (env == nullptr || *env == '\0') return fail("WAYLAND_DISPLAY is not set");
  }
  auto port = std::make_unique<WaylandClipboardPort>(std::move(options));
  if (auto s = port->connect(); !s) return fail(s.error());
  return std::unique_ptr<ClipboardPort>(std::move(port));
}

}  // namespace bw::daemon
