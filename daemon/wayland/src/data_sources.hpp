// Our offers on the Wayland clipboard: a data-control source for each offer, and the pastes it
// answers, written through non-blocking pipes so that a slow reader never holds the Wayland
// thread. Wayland thread.
#pragma once

#include <poll.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/port/offer_answers.hpp"
#include "bw/daemon/port_options.hpp"
#include "bw/infra/result.hpp"
#include "pipe_transfer.hpp"
#include "wayland_connection.hpp"

namespace bw::daemon {

class DataSources {
 public:
  DataSources(const WaylandConnection& wl, const PortOptions& options);
  // Destroys the sources; pastes still being written are dropped.
  ~DataSources();
  DataSources(const DataSources&) = delete;
  DataSources& operator=(const DataSources&) = delete;

  // Makes a source for `offer` and sets it as the selection of `device`. Fails when the
  // connection broke or the offered picture's file is missing.
  Status take(Offer offer, zwlr_data_control_device_v1* device);
  // Whether our newest source is the selection still (no other program has taken it since).
  bool holds_selection() const noexcept { return own_ != nullptr; }
  // Destroys our newest source when it is still the selection, which empties the clipboard.
  void withdraw();
  // Whether withdraw() emptied the clipboard since the last call: the empty selection that
  // follows is ours, not a program going away.
  bool take_withdrawn() noexcept { return std::exchange(withdrawn_, false); }

  // The pastes to write, and whether one waits on the clock.
  void add_poll_fds(std::vector<pollfd>& fds) const;
  bool busy() const noexcept { return !writers_.empty(); }
  // Writes what the pastes' pipes take; drops the pastes that left it unread too long.
  void pump(PipeClock::time_point now);

 private:
  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* mime_type,
                      std::int32_t fd);
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source);
  static constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};
  void send(zwlr_data_control_source_v1* source, const char* mime_type, int fd);

  // The port's, outliving the sources.
  const WaylandConnection& wl_;
  const PortOptions& options_;
  // Wayland thread only; the pipes' writes too.
  std::map<zwlr_data_control_source_v1*, std::shared_ptr<const OfferAnswers>> sources_;
  zwlr_data_control_source_v1* own_ = nullptr;  // the newest, until it is cancelled
  bool withdrawn_ = false;
  std::vector<std::unique_ptr<PipeWriter>> writers_;
};

}  // namespace bw::daemon
