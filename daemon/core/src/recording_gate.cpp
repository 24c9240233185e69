// The pause, kept as {"paused": bool, "until": seconds or null} in its file.
#include "bw/daemon/recording_gate.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "bw/infra/json_file.hpp"
#include "bw/infra/log.hpp"

namespace bw::daemon {
namespace {

// The time left is the stored end minus the current second: an end of 1000 read at 940 gives "for
// 60 s". A pause with no end reads as open.
std::string pause_text(const RecordingState& state, std::int64_t now) {
  if (!state.paused_until) return "until resumed";
  return fmt::format("for {} s", *state.paused_until - now);
}

// A missing file means recording. It is an error when "paused" is not a boolean, or when a pause's
// "until" is neither an integer nor null.
Result<RecordingState> read_state(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    std::error_code ec;
    // A failed existence check also answers false, so it is treated as no file too.
    if (!std::filesystem::exists(file, ec)) return RecordingState{};
    return fail(fmt::format("cannot read {}", file.string()));
  }
  // With exceptions off, bad JSON parses to a discarded value, which is not an object, so it meets
  // the "holds no pause state" error.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  const auto paused = json.is_object() ? json.find("paused") : json.end();
  if (paused == json.end() || !paused->is_boolean())
    return fail(fmt::format("{} holds no pause state", file.string()));
  RecordingState state;
  state.recording = !paused->get<bool>();
  if (state.recording) return state;
  const auto until = json.find("until");
  if (until != json.end() && until->is_number_integer()) {
    state.paused_until = until->get<std::int64_t>();
  } else if (until != json.end() && !until->is_null()) {
    return fail(fmt::format("{} holds no pause state", file.string()));
  }
  return state;
}

}  // namespace

RecordingGate::RecordingGate(std::filesystem::path file, Clock clock)
    : file_(std::move(file)), clock_(std::move(clock)) {
  // On a read error the gate logs it and keeps its default state.
  auto kept = read_state(file_);
  if (!kept) {
    infra::log_error("rs", fmt::format("{}; recording", kept.error()));
    return;
  }
  state_ = *kept;
  if (state_.recording) return;
  const auto at = now();
  // A timed pause already over (until 100 read at 120) is cleared through state(), which also
  // rewrites the file.
  if (state_.paused_until && *state_.paused_until <= at) {
    state();  // the pause ended while the daemon was away
    return;
  }
  infra::log_info("rs", fmt::format("recording stays paused {}", pause_text(state_, at)));
}

// When a clock is injected it replaces the wall clock's whole seconds since the epoch.
std::int64_t RecordingGate::now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status RecordingGate::write(const RecordingState& next) {
  // "until" is always written, as null for a pause without end, which is the form read_state
  // accepts.
  nlohmann::json json{{"paused", !next.recording}, {"until", nullptr}};
  if (next.paused_until) json["until"] = *next.paused_until;
  return infra::write_json_atomic(file_, json);
}

Result<RecordingState> RecordingGate::pause(std::optional<std::uint32_t> seconds) {
  std::lock_guard lock(mutex_);
  const auto at = now();
  RecordingState next{false, std::nullopt};
  // A pause of 300 seconds taken at 1000 ends at 1300.
  if (seconds) next.paused_until = at + *seconds;
  // The file is written before state_ changes, so a failed write leaves the gate as it was.
  if (auto s = write(next); !s) return fail(s.error());
  state_ = next;
  infra::log_info("rs", fmt::format("recording paused {}", pause_text(state_, at)));
  return state_;
}

Result<RecordingState> RecordingGate::resume() {
  std::lock_guard lock(mutex_);
  // Resuming while already recording writes nothing.
  if (state_.recording) return state_;
  if (auto s = write(RecordingState{}); !s) return fail(s.error());
  state_ = RecordingState{};
  infra::log_info("rs", "recording resumed");
  return state_;
}

RecordingState RecordingGate::state() {
  std::lock_guard lock(mutex_);
  // The state is returned unchanged unless a timed pause has reached its end; an end equal to now
  // counts as reached.
  if (state_.recording || !state_.paused_until || *state_.paused_until > now()) return state_;
  // The pause is over: copies are recorded from now on even if the file keeps the old state, as
  // the time in it has passed and a restart reads it the same way.
  state_ = RecordingState{};
  // A failed write is only logged here.
  if (auto s = write(state_); !s) infra::log_error("rs", s.error());
  infra::log_info("rs", "recording resumed: the pause ended");
  return state_;
}

}  // namespace bw::daemon
