// The lease keeper: holds one lease on the daemon for the app's whole run, starting the daemon
// whenever it cannot be reached.
#include "lease_keeper.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bw/client/lease_keeper.hpp"
#include "bw/infra/log.hpp"
#include "bw/infra/private_files.hpp"
#include "bw/infra/storage_root.hpp"
#include "bw/protocol/codec.hpp"
#include "daemon_start.hpp"
#include "exchange.hpp"
#include "runtime_impl.hpp"

namespace bw::client {

namespace proto = bw::protocol;

namespace {

// Daemons from this version on run on demand and take leases.
constexpr std::uint32_t kFirstLeasingVersion = 5;
constexpr std::string_view kTag = "daemon";
constexpr std::string_view kLegacy = "legacy";

}  // namespace

void LeaseReporter::report(const LeaseOutcome& outcome) {
  if (std::holds_alternative<lease::Legacy>(outcome)) {
    if (last_reported_ != kLegacy) {
      bw::infra::log_info(kTag,
                          "pre-on-demand daemon installed (always-on) \u2014 leasing starts after "
                          "the client updates it");
      last_reported_ = kLegacy;
    }
  } else if (std::holds_alternative<lease::Dropped>(outcome)) {
    bw::infra::log_info(kTag, "lease dropped \u2014 re-establishing");
    last_reported_.clear();
  } else {
    const auto& text = std::get<lease::Failed>(outcome).text;
    if (text != last_reported_) {
      bw::infra::log_error(kTag, fmt::format("lease: {} \u2014 retrying", text));
      last_reported_ = text;
    }
  }
}

asio::awaitable<LeaseOutcome> lease_cycle(const std::string& app_name, const LeaseConfig& config) {
  // A root the user does not own (or cannot make private) is not used at all: its socket may be
  // served, and its executable placed, by someone else.
  if (auto root = bw::infra::ensure_storage_root(); !root)
    co_return lease::Failed{std::move(root.error())};
  // Arguments of awaited calls are named locals: g++ 12 mishandles temporaries there.
  const auto socket_path = bw::infra::daemon_socket_path();
  auto conn = co_await connect_once(socket_path);
  if (!conn) {
    if (auto started = ensure_daemon_started(); !started)
      co_return lease::Failed{std::move(started.error())};
    conn = co_await connect_daemon(config.connect_after_spawn);
    if (!conn)
      co_return lease::Failed{
          fmt::format("daemon not up after spawn: {}", io_error_text(conn.error()))};
  }

  proto::Request ping = proto::request::Ping{};
  auto pong = co_await round_trip(*conn, std::move(ping));
  if (!pong) co_return lease::Failed{std::move(pong.error())};
  if (auto* version = std::get_if<proto::response::Pong>(&*pong)) {
    if (version->version < kFirstLeasingVersion) co_return lease::Legacy{};
  } else if (auto* error = std::get_if<proto::response::Error>(&*pong)) {
    co_return lease::Failed{std::move(error->message)};
  } else {
    co_return lease::Failed{
        fmt::format("unexpected response to ping: {}", proto::describe_response(*pong))};
  }

  proto::Request lease = proto::request::Lease{app_name};
  auto ack = co_await round_trip(*conn, std::move(lease));
  if (!ack) co_return lease::Failed{std::move(ack.error())};
  if (!std::holds_alternative<proto::response::Ack>(*ack)) {
    co_return lease::Failed{
        fmt::format("unexpected response to lease: {}", proto::describe_response(*ack))};
  }

  // Holding: whatever the daemon writes meanwhile is read and dropped.
  for (;;) {
    auto line = co_await read_line(*conn);
    if (!line) {
      if (line.error().closed) co_return lease::Dropped{};
      co_return lease::Failed{std::move(line.error().text)};
    }
    if (!simdjson::validate_utf8(line->data(), line->size())) {
      co_return lease::Failed{std::string(proto::kInvalidUtf8Text)};
    }
  }
}

asio::awaitable<void> run_lease_keeper(std::string app_name, LeaseConfig config) {
  auto executor = co_await asio::this_coro::executor;
  LeaseReporter reporter;
  for (;;) {
    const auto outcome = co_await lease_cycle(app_name, config);
    reporter.report(outcome);
    asio::steady_timer pause(executor, std::holds_alternative<lease::Legacy>(outcome)
                                           ? config.legacy_pause
                                           : config.retry_pause);
    co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

void start_lease_keeper(Runtime& runtime, std::string app_name, LeaseConfig config) {
  spawn_task(runtime, run_lease_keeper(std::move(app_name), config));
}

}  // namespace bw::client
