// Reading each new copy on Wayland through pipes, in order.
#include "copy_reader.hpp"

#include <algorithm>
#include <utility>

namespace bw::daemon {

CopyReader::CopyReader(const WaylandConnection& wl, const PortOptions& options,
                       DeliveryQueue& delivery)
    : wl_(wl), options_(options), delivery_(delivery) {}

CopyReader::~CopyReader() {
  for (auto& r : reads_) {
    if (r->offer != nullptr) zwlr_data_control_offer_v1_destroy(r->offer);
  }
  for (auto* offer : announced_) {
    delete static_cast<OfferTypes*>(zwlr_data_control_offer_v1_get_user_data(offer));
    zwlr_data_control_offer_v1_destroy(offer);
  }
}

void CopyReader::note(std::string_view level, std::string_view message) const {
  if (options_.log) options_.log(level, message);
}

void CopyReader::on_data_offer(zwlr_data_control_offer_v1* offer) {
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, new OfferTypes);
  announced_.push_back(offer);
}

void CopyReader::on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* mime_type) {
  static_cast<OfferTypes*>(data)->mime_types.emplace_back(mime_type);
}

void CopyReader::on_primary_selection(zwlr_data_control_offer_v1* offer) {
  if (offer != nullptr) forget(offer);
}

void CopyReader::release(zwlr_data_control_offer_v1* offer) {
  announced_.remove(offer);
}

CopyReader::OfferTypes CopyReader::take_announced(zwlr_data_control_offer_v1* offer) {
  auto it = std::find(announced_.begin(), announced_.end(), offer);
  if (it != announced_.end()) announced_.erase(it);
  auto* types = static_cast<OfferTypes*>(zwlr_data_control_offer_v1_get_user_data(offer));
  OfferTypes out = types != nullptr ? std::move(*types) : OfferTypes{};
  delete types;
  zwlr_data_control_offer_v1_set_user_data(offer, nullptr);
  return out;
}

void CopyReader::forget(zwlr_data_control_offer_v1* offer) {
  take_announced(offer);
  zwlr_data_control_offer_v1_destroy(offer);
}

void CopyReader::on_selection(zwlr_data_control_offer_v1* offer, bool ours_held) {
  // A selection event names the newest offer; older ones that never became it are done with.
  while (!announced_.empty() && announced_.front() != offer) forget(announced_.front());
  // The first event tells what the clipboard held when we began watching. An empty clipboard
  // then is no program going away, as on X11, where the daemon only learns of owners that
  // change while it watches.
  const bool initial = std::exchange(initial_selection_, false);
  if (offer == nullptr) {
    if (ours_held || initial) return;
    auto gone = std::make_unique<CopyRead>();
    gone->owner_gone = true;
    gone->finished = true;
    reads_.push_back(std::move(gone));
    return;
  }
  OfferTypes types = take_announced(offer);
  if (ours_held) {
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

std::unique_ptr<PipeReader> CopyReader::receive(zwlr_data_control_offer_v1* offer,
                                                const std::string& type) {
  auto reader = std::make_unique<PipeReader>();
  if (reader->invalid()) return reader;
  zwlr_data_control_offer_v1_receive(offer, type.c_str(), reader->write_end());
  // The request carries a duplicate of the descriptor once flushed; ours must close so the
  // read sees its end when the copying program closes its own.
  wl_.flush();
  reader->sent();
  return reader;
}

void CopyReader::add_poll_fds(std::vector<pollfd>& fds) const {
  for (const auto& r : reads_) {
    if (r->hint) fds.push_back({r->hint->read_fd(), POLLIN, 0});
    if (r->data) fds.push_back({r->data->read_fd(), POLLIN, 0});
  }
}

void CopyReader::pump(PipeClock::time_point now) {
  for (auto& r : reads_) {
    advance(*r);
    check_time(*r, now);
  }
  hand_on();
}

void CopyReader::end_read(CopyRead& r, bool dropped) {
  r.finished = true;
  r.dropped = dropped;
  r.hint.reset();
  r.data.reset();
  if (r.offer != nullptr) zwlr_data_control_offer_v1_destroy(r.offer);
  r.offer = nullptr;
}

void CopyReader::advance(CopyRead& r) {
  if (r.finished) return;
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
    const auto state = r.data->pump(options_.max_capture_bytes);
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

void CopyReader::check_time(CopyRead& r, PipeClock::time_point now) {
  if (r.finished) return;
  const auto stalled = [&](const std::unique_ptr<PipeReader>& p) {
    return p && now - p->last_progress() > options_.answer_timeout;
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

void CopyReader::hand_on() {
  while (!reads_.empty() && reads_.front()->finished) {
    CopyRead& r = *reads_.front();
    if (r.owner_gone) {
      delivery_.push_owner_gone();
    } else if (!r.dropped) {
      const auto& c = r.candidates[r.candidate];
      RawCapture capture;
      capture.format = c.format;
      capture.target = c.target;
      capture.bytes = std::move(r.bytes);
      delivery_.push_capture(std::move(capture));
    }
    reads_.pop_front();
  }
}

}  // namespace bw::daemon
