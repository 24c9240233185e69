// Where removed content leaves the store: the files its rows named, the pages it held in the
// database file, the search index's segments and the write-ahead log.
#include <fmt/format.h>

#include <algorithm>

#include "bw/infra/log.hpp"
#include "store_state.hpp"

namespace bw::daemon {
namespace {

// The erasing pass waits for a burst of removals (a clear from the window, copies pruning one
// entry each) to end, but never longer than a couple of seconds after the first.
constexpr std::chrono::milliseconds kEraseQuiet{250}, kEraseLatest{2000};

// Hands the pages of removed entries back to the system.
void reclaim_space(sqlite3* db) noexcept {
  sqlite3_exec(db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
}

std::int64_t free_pages(sqlite3* db) noexcept {
  auto count = sql::Stmt::prepare(db, "PRAGMA freelist_count");
  if (!count) return 0;
  auto row = count->step();
  return row && *row ? count->int64(0) : 0;
}

// With a worker the pages of removed entries are handed back there, so that a removal or the
// capture that pruned is answered at once; without one (tests), here and now.
void space_freed(StoreState& state) {
  state.any_long_text.reset();
  if (state.worker) {
    state.worker->wake();
  } else {
    reclaim_space(state.db.get());
  }
}

}  // namespace

Status use_incremental_vacuum(sqlite3* db) {
  auto mode = sql::Stmt::prepare(db, "PRAGMA auto_vacuum");
  if (!mode) return fail(mode.error());
  auto row = mode->step();
  if (!row) return fail(row.error());
  const bool incremental = *row && mode->int64(0) == 2;
  mode->reset();
  if (incremental) return {};
  if (auto s = sql::exec(db, "PRAGMA auto_vacuum = INCREMENTAL"); !s) return s;
  return sql::exec(db, "VACUUM");
}

// At most 1,024 pages (4 MiB) at a time.
bool reclaim_some_space(sqlite3* db) noexcept {
  const auto before = free_pages(db);
  if (before == 0) return false;
  sqlite3_exec(db, "PRAGMA incremental_vacuum(1024)", nullptr, nullptr, nullptr);
  const auto after = free_pages(db);
  return after > 0 && after < before;
}

// A removed entry's rows are gone once its removal commits, and secure_delete zeroes the cells
// and pages they held. Two copies remain: the search index, a contentless FTS5 table that
// takes a row out by adding a deletion marker beside the segment holding its words (SQLite
// 3.40 has no contentless_delete), and the write-ahead log, whose frames hold every page as
// it was written until the log is overwritten. 'optimize' writes the index anew as one segment
// without the removed rows and frees the old segments' pages (zeroed); the checkpoint then
// carries all of it into the database file and truncates the log. A partial 'merge' would
// not do: it rewrites only levels holding enough segments, and the negative form corrupts the
// index on 3.40.
Status erase_removed(sqlite3* db) {
  if (auto s = sql::exec(db, "INSERT INTO entries_fts(entries_fts) VALUES ('optimize')"); !s) {
    return s;
  }
  int logged = 0, moved = 0;
  const int rc =
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &moved);
  if (rc != SQLITE_OK) return fail("cannot fold the write-ahead log: " + sql::error_text(db));
  return {};
}

void release(StoreState& state, const RemovedContent& removed) {
  remove_side_files(state, removed);
  if (removed.rows == 0) return;
  space_freed(state);
  erase_soon(state);
}

void erase_soon(StoreState& state) {
  if (!state.worker) {
    if (auto s = erase_removed(state.db.get()); !s) {
      infra::log_error("rs", fmt::format("cannot erase removed entries: {}", s.error()));
    }
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!state.erase_first) state.erase_first = now;
  state.erase_due = std::min(now + kEraseQuiet, *state.erase_first + kEraseLatest);
  state.worker->wake_at(*state.erase_due);
}

bool erase_if_due(StoreState& state) {
  if (!state.erase_due) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now < *state.erase_due) return true;
  if (auto s = erase_removed(state.db.get()); !s) {
    // Tried again a moment later: a failed pass leaves the removed content where it was.
    infra::log_error("rs", fmt::format("cannot erase removed entries: {}", s.error()));
    state.erase_due = now + kEraseLatest;
    if (state.worker) state.worker->wake_at(*state.erase_due);
    return true;
  }
  state.erase_due.reset();
  state.erase_first.reset();
  return false;
}

Status Store::compact_search_index(int pages) {
  std::lock_guard lock(state_->mutex);
  auto st = sql::Stmt::prepare(
      state_->db.get(), pages > 0
                            ? "INSERT INTO entries_fts(entries_fts, rank) VALUES ('merge', ?1)"
                            : "INSERT INTO entries_fts(entries_fts) VALUES ('optimize')");
  if (!st) return fail(st.error());
  // A positive count merges only levels that hold enough segments. The negative form, which
  // merges whatever is there, leaves an index that the deletes of pruning then corrupt (SQLite
  // 3.40: "database disk image is malformed" from about the thousandth capture on).
  if (pages > 0) st->bind(1, pages);
  return st->run();
}

void Store::checkpoint() noexcept {
  std::lock_guard lock(state_->mutex);
  sqlite3_wal_checkpoint_v2(state_->db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                            nullptr);
}

}  // namespace bw::daemon
