// The history database's layout and the steps that bring an older file up to date.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Pinned entries sort above every unpinned one: their order key carries this offset.
inline constexpr std::int64_t kPinnedOrderBase = std::int64_t{1} << 52;

inline constexpr int kSchemaVersion = 2;

// Brings the database to kSchemaVersion inside one transaction; a file from a newer daemon is
// refused rather than changed.
Status migrate(sqlite3* db);

}  // namespace bw::daemon
