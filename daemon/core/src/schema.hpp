// The history database's layout and the steps that bring an older file up to date.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Pinned entries sort above every unpinned one: their order key carries this offset.
inline constexpr std::int64_t kPinnedOrderBase = std::int64_t{1} << 52;

inline constexpr int kSchemaVersion = 3;

// A text longer than this many characters keeps its first ones in a column of their own, and a
// file list longer than this many files its first files: list answers read those alone.
inline constexpr std::size_t kPreviewChars = 2048;
inline constexpr std::size_t kPreviewFiles = 100;

// Brings the database to kSchemaVersion inside one transaction; a file from a newer daemon is
// refused rather than changed.
Status migrate(sqlite3* db);

}  // namespace bw::daemon
