// Changes the user asks for: an entry moved to the top, pinned or unpinned, removed, and the
// history cleared; and entries past their age. Each is one transaction; files go only once
// their rows are gone.
#include "schema.hpp"
#include "store_state.hpp"

namespace bw::daemon {

// Moves an entry to the top with a fresh sequence number. It returns false when the bump changed
// no row; in that case nothing is committed.
Result<bool> Store::touch(std::int64_t id, std::int64_t now) {
  auto& state = *state_;
  const auto lock = state.serve();
  // The cached unpinned count that prune_to_limit builds on is dropped, so the next capture counts
  // afresh.
  state.unpinned.reset();
  sql::Transaction tx(state.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  auto& bump = state.statements.bump;
  bump.bind(1, id).bind(2, state.take_seq()).bind(3, kPinnedOrderBase).bind(4, now);
  if (auto s = bump.run(); !s) return fail(s.error());
  // The sequence number just taken is not saved here, so a retry simply takes the next one.
  if (sqlite3_changes(state.db.get()) == 0) return false;
  // The sequence counter is saved in the same transaction as the bump, so a restart resumes after
  // the newest order.
  if (auto s = state.statements.save_seq.bind(1, state.next_seq).run(); !s) {
    return fail(s.error());
  }
  if (auto s = tx.commit(); !s) return fail(s.error());
  return true;
}

// One statement with no explicit transaction. The result is true only when that statement changed
// a row.
Result<bool> Store::set_pinned(std::int64_t id, bool pinned) {
  auto& state = *state_;
  const auto lock = state.serve();
  state.unpinned.reset();
  if (auto s = state.statements.set_pin.bind(1, id).bind(2, pinned).bind(3, kPinnedOrderBase).run();
      !s) {
    return fail(s.error());
  }
  return sqlite3_changes(state.db.get()) > 0;
}

Result<bool> Store::remove(std::int64_t id) {
  auto& state = *state_;
  const auto lock = state.serve();
  auto& image_of = state.statements.image_of;
  state.unpinned.reset();
  sql::Transaction tx(state.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  // The picture name and the text-file flag are read before the delete, while the row still holds
  // them.
  auto row = image_of.bind(1, id).step();
  if (!row) return fail(row.error());
  RemovedContent removed;
  const bool found = *row;
  if (found) {
    removed.rows = 1;
    if (auto name = image_of.opt_text(0)) removed.pictures.push_back(*name);
    if (image_of.int64(1) != 0) removed.texts.push_back(id);
  }
  // The statement is reset before the early return too, so it can be bound again on the next call.
  image_of.reset();
  if (!found) return false;
  if (auto s = state.statements.delete_one.bind(1, id).run(); !s) return fail(s.error());
  if (auto s = tx.commit(); !s) return fail(s.error());
  // Files go only after the commit. A failed commit leaves the picture and text file of a row that
  // still exists.
  release(state, removed);
  return true;
}

Result<std::size_t> Store::clear() {
  auto& state = *state_;
  const auto lock = state.serve();
  auto& statements = state.statements;
  state.unpinned.reset();
  sql::Transaction tx(state.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  RemovedContent removed;
  statements.unpinned_images.bind(1, kPinnedOrderBase);
  // Picture names and text-file ids are gathered first; once delete_unpinned has run, they can no
  // longer be read.
  if (auto s = statements.unpinned_images.each_row(
          [&](const sql::Stmt& row) { removed.pictures.push_back(row.text(0)); });
      !s) {
    return fail(s.error());
  }
  statements.unpinned_text_files.bind(1, kPinnedOrderBase);
  if (auto s = statements.unpinned_text_files.each_row(
          [&](const sql::Stmt& row) { removed.texts.push_back(row.int64(0)); });
      !s) {
    return fail(s.error());
  }
  if (auto s = statements.delete_unpinned.bind(1, kPinnedOrderBase).run(); !s) {
    return fail(s.error());
  }
  // The count is read right after the delete, before the commit can run any other statement.
  removed.rows = static_cast<std::size_t>(sqlite3_changes(state.db.get()));
  if (auto s = tx.commit(); !s) return fail(s.error());
  release(state, removed);
  return removed.rows;
}

// Runs rarely (at start and hourly), so its statement is prepared each time. An entry dated
// after `now` was stored while the clock ran ahead; it is not taken for old.
Result<std::size_t> Store::expire(std::int64_t now, std::int64_t max_age) {
  auto& state = *state_;
  const auto lock = state.serve();
  state.unpinned.reset();
  sql::Transaction tx(state.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  // order_key below kPinnedOrderBase marks an unpinned entry. With now 10000 and max_age 3600,
  // entries created before 6400 go.
  auto old = sql::Stmt::prepare(
      state.db.get(),
      "SELECT id, image_name, EXISTS (SELECT 1 FROM text_files t WHERE t.entry_id = entries.id) "
      "FROM entries WHERE order_key < ?1 AND created_at < ?2 AND created_at <= ?3");
  if (!old) return fail(old.error());
  old->bind(1, kPinnedOrderBase).bind(2, now - max_age).bind(3, now);
  std::vector<std::int64_t> ids;
  RemovedContent removed;
  if (auto s = old->each_row([&](const sql::Stmt& row) {
        ids.push_back(row.int64(0));
        if (auto name = row.opt_text(1)) removed.pictures.push_back(*name);
        if (row.int64(2) != 0) removed.texts.push_back(ids.back());
      });
      !s) {
    return fail(s.error());
  }
  // The ids are collected in full before any delete, so the select never steps over rows being
  // removed.
  for (auto id : ids) {
    if (auto s = state.statements.delete_one.bind(1, id).run(); !s) return fail(s.error());
  }
  if (auto s = tx.commit(); !s) return fail(s.error());
  removed.rows = ids.size();
  release(state, removed);
  return removed.rows;
}

}  // namespace bw::daemon
