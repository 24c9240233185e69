// Whether copies are recorded or passed by: the user's pause. The state lives in a small file of
// its own, so that a pause outlives a restart of the daemon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "bw/infra/result.hpp"

namespace bw::daemon {

struct RecordingState {
  bool recording = true;
  // While paused: when recording starts again by itself (seconds since the Unix epoch); none for
  // a pause until resumed.
  std::optional<std::int64_t> paused_until;
  bool operator==(const RecordingState&) const = default;
};

class RecordingGate {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since the Unix epoch

  // Takes up the state kept in `file`. No file means recording; a file that cannot be read is
  // named in the log and recording goes on, as the safer guess would lose copies silently.
  explicit RecordingGate(std::filesystem::path file, Clock clock = {});

  // Pauses for `seconds`, or until resume() when none, replacing any pause under way. The state
  // is written first (owner-only, atomically): a pause that cannot be kept fails and changes
  // nothing. Any thread.
  Result<RecordingState> pause(std::optional<std::uint32_t> seconds);
  Result<RecordingState> resume();

  // The state now. A timed pause whose end has come ends here, in the file and the log. Any
  // thread.
  RecordingState state();
  bool recording() { return state().recording; }

 private:
  Status write(const RecordingState& next);
  std::int64_t now() const;

  std::filesystem::path file_;
  Clock clock_;
  std::mutex mutex_;
  RecordingState state_;
};

}  // namespace bw::daemon
