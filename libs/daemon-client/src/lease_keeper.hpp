// The lease keeper's cycle and the once-per-condition reporting of its outcomes.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <variant>

#include "bw/client/config.hpp"

namespace bw::client {

// How one cycle of the keeper ended.
namespace lease {
struct Failed {
  std::string text;
};
struct Dropped {};
struct Legacy {};
}  // namespace lease
using LeaseOutcome = std::variant<lease::Failed, lease::Dropped, lease::Legacy>;

// Logs each new condition once (tag "daemon") and remembers the last one reported.
class LeaseReporter {
 public:
  // Logs `outcome` unless it repeats the last reported condition.
  void report(const LeaseOutcome& outcome);
  const std::string& last_reported() const noexcept { return last_reported_; }

 private:
  std::string last_reported_;
};

// One cycle: check the storage root (a refused one is the cycle's failure, and nothing under it
// is used), connect (starting the daemon if the first attempt fails), ping, lease, hold.
// Task context.
asio::awaitable<LeaseOutcome> lease_cycle(const std::string& app_name, const LeaseConfig& config);

// The endless keeper: cycles, reports and pauses (config.retry_pause, or config.legacy_pause
// after an always-on daemon). Task context; it ends only with its runtime.
asio::awaitable<void> run_lease_keeper(std::string app_name, LeaseConfig config = {});

}  // namespace bw::client
