// The lengths of time bwclip reads ("1h30m") and the local times it prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::tools {

// Whole seconds from "30s", "15m", "2h", "1h30m", "1h5s" (hours, minutes, seconds, each at
// most once and in that order) or a bare number of seconds. Zero and anything longer than the
// daemon takes fail with a message for the user. Pure.
bw::Result<std::uint32_t> parse_duration(std::string_view text);

// `epoch_seconds` as ISO 8601 local time with the zone's offset: "2026-12-15T14:05:00+01:00".
std::string local_iso_time(std::int64_t epoch_seconds);

}  // namespace bw::tools
