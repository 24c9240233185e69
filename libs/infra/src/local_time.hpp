// Local wall-clock time for the log: the day's file name and the time of day of each line.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

namespace bw::infra::detail {

struct LocalStamp {
  std::string date;         // "2026-12-13"
  std::string time_of_day;  // "14:03:07.125"
};

// Reads the local clock now. Any thread.
LocalStamp local_now();

// "%Y-%m-%d" of the local date at `when`. Any thread.
std::string local_date(std::chrono::system_clock::time_point when);

// The same two texts, built without locks or allocation from the clock and the local zone's
// offset last seen by local_now, for use inside a signal handler. `date` takes 10 characters,
// `time_of_day` 12; neither is terminated.
void local_now_signal_safe(std::span<char, 10> date, std::span<char, 12> time_of_day) noexcept;

}  // namespace bw::infra::detail
