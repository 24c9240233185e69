// Offers, withdrawals and the stop request on their way to a port's own thread.
#include "bw/daemon/port/port_inbox.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <utility>

namespace bw::daemon {

Status PortInbox::submit(std::optional<Offer> offer, bool only_if_unowned,
                         std::chrono::milliseconds timeout) {
  auto ticket = std::make_shared<OfferTicket>(texts_.timed_out);
  {
    const std::lock_guard lock(mutex_);
    if (lost_) return fail(texts_.lost);
    if (stopping_) return fail(texts_.stopped);
    pending_.push_back(Pending{std::move(offer), only_if_unowned, ticket});
  }
  wake_.signal();
  return ticket->wait(timeout);
}

bool PortInbox::apply_waiting(const Apply& apply) {
  std::deque<Pending> pending;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    pending.swap(pending_);
  }
  for (Pending& p : pending) {
    if (p.ticket->take()) p.ticket->finish(apply(std::move(p.offer), p.only_if_unowned));
  }
  return true;
}

void PortInbox::fail_waiting(const std::string& text) {
  std::deque<Pending> pending;
  {
    const std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (Pending& p : pending) {
    if (p.ticket->take()) p.ticket->finish(fail(text));
  }
}

bool PortInbox::lost() {
  const std::lock_guard lock(mutex_);
  if (stopping_) return false;
  lost_ = true;
  return true;
}

void PortInbox::found() {
  const std::lock_guard lock(mutex_);
  lost_ = false;
}

void PortInbox::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.signal();
}

bool PortInbox::stopping() const {
  const std::lock_guard lock(mutex_);
  return stopping_;
}

bool PortInbox::rest(std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  for (;;) {
    if (stopping()) return false;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    std::array<pollfd, 1> fds{pollfd{wake_.get(), POLLIN, 0}};
    ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 60'000)));
    wake_.clear();
  }
}

}  // namespace bw::daemon
