#include "duration.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <limits>

namespace bw::tools {

bw::Result<std::uint32_t> parse_duration(std::string_view text) {
  const auto refuse = [&] {
    return bw::fail(
        fmt::format("not a duration: \"{}\" (use for example 30s, 15m, 2h or 1h30m)", text));
  };
  const auto too_long = [&] {
    return bw::fail(fmt::format("a pause of \"{}\" is too long", text));
  };
  constexpr std::string_view kUnits = "hms";
  constexpr std::uint64_t kSeconds[] = {3600, 60, 1};
  std::uint64_t total = 0;
  std::size_t next_unit = 0;  // units come in the order of kUnits, each once
  std::string_view rest = text;
  if (rest.empty()) return refuse();
  while (!rest.empty()) {
    std::uint64_t count = 0;
    auto [at, error] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
    if (error == std::errc::result_out_of_range) return too_long();
    if (error != std::errc() || at == rest.data()) return refuse();
    rest.remove_prefix(static_cast<std::size_t>(at - rest.data()));
    std::size_t unit = kUnits.size() - 1;  // a bare number counts seconds
    if (!rest.empty()) {
      unit = kUnits.find(rest.front());
      if (unit == std::string_view::npos || unit < next_unit) return refuse();
      rest.remove_prefix(1);
    } else if (next_unit > 0) {
      return refuse();  // "1h30": a unit is missing
    }
    next_unit = unit + 1;
    if (count > std::numeric_limits<std::uint32_t>::max()) return too_long();
    total += count * kSeconds[unit];
  }
  if (total == 0) return bw::fail("a pause lasts at least one second");
  if (total > std::numeric_limits<std::uint32_t>::max()) return too_long();
  return static_cast<std::uint32_t>(total);
}

std::string local_iso_time(std::int64_t epoch_seconds) {
  const auto when = static_cast<std::time_t>(epoch_seconds);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return fmt::format("@{}", epoch_seconds);
  char stamp[32];
  char zone[8];
  const auto stamp_size = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const auto zone_size = std::strftime(zone, sizeof zone, "%z", &local);
  const std::string_view offset(zone, zone_size);
  // "+0100" as "+01:00", the extended form that goes with the rest.
  if (offset.size() != 5) return std::string(stamp, stamp_size) + std::string(offset);
  return fmt::format("{}{}:{}", std::string_view(stamp, stamp_size), offset.substr(0, 3),
                     offset.substr(3));
}

}  // namespace bw::tools
