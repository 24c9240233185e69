// The history database's layout and the steps that bring an older file up to date.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Pinned entries sort above every unpinned one: their order key carries this offset.
inline constexpr std::int64_t kPinnedOrderBase = std::int64_t{1} << 52;

inline constexpr int kSchemaVersion = 7;

// A text longer than this many characters keeps its first ones in a column of their own, and a
// file list longer than this many files its first files: list answers read those alone.
inline constexpr std::size_t kPreviewChars = 2048;
inline constexpr std::size_t kPreviewFiles = 100;

// A text longer than kPreviewChars is searchable at once through its first characters (the
// preview); the rest is indexed after the capture, on the store's worker, in chunks of about
// kChunkBytes. Each chunk starts kChunkOverlap bytes before the previous one ends, so a word of up
// to that many bytes (256 characters of any script) is found across a boundary.
inline constexpr std::size_t kChunkBytes = 32 * 1024;
inline constexpr std::size_t kChunkOverlap = 1024;
// A chunk's row id is its entry's id shifted by this many bits plus its number: one entry's
// chunks are one range, removed and searched by that range.
inline constexpr int kChunkIdBits = 20;

// Brings the database to kSchemaVersion inside one transaction; a file from a newer daemon is
// refused rather than changed.
Status migrate(sqlite3* db);

}  // namespace bw::daemon
