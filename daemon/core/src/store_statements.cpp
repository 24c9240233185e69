// The SQL of the statements the store keeps prepared.
#include <fmt/format.h>

#include <string>

#include "store_rows.hpp"
#include "store_state.hpp"

namespace bw::daemon {

// Prepares each statement in the table below and moves it into its member. On the first failure it
// returns at once: the members before that entry already hold new statements, and the rest keep
// what they held.
Status StoreStatements::prepare(sqlite3* db) {
  struct Entry {
    sql::Stmt* target;
    const char* text;
  };
  // Both whole-entry queries select kColumns in its order, so read_entry can read their rows.
  // These strings must stay alive until the loop has prepared them, because the table keeps only
  // their c_str pointers.
  const std::string get_sql = fmt::format("SELECT {} FROM entries e WHERE e.id = ?1", kColumns);
  const std::string newest_sql = fmt::format(
      "SELECT {} FROM entries e WHERE e.from_primary = 0 ORDER BY e.order_key DESC "
      "LIMIT 1",
      kColumns);
  // insert binds ?8 to both seq and order_key and sets pinned to 0. bump and set_pin recompute
  // order_key as seq plus pinned times ?3, so a pinned row is raised by ?3, and the unpinned
  // queries pick order_key < ?1. bump keeps source_app and files when ?5 or ?6 is null, and
  // from_primary can only fall from 1 to 0. oldest_unpinned skips the id in ?3, then takes rows
  // with from_primary set first and the oldest after them.
  const Entry list[] = {
      {&find_by_hash, "SELECT id, pinned FROM entries WHERE kind = ?1 AND content_hash = ?2"},
      {&insert,
       "INSERT INTO entries(kind, text, width, height, files, source_app, created_at, pinned, "
       "seq, paths, content_hash, order_key, preview, files_preview, file_count, from_primary) "
       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?10, ?8, ?11, ?12, ?13, ?14)"},
      {&set_image, "UPDATE entries SET image_name = ?2 WHERE id = ?1"},
      {&bump,
       "UPDATE entries SET seq = ?2, order_key = ?2 + pinned * ?3, created_at = ?4, "
       "source_app = coalesce(?5, source_app), files = coalesce(?6, files), "
       "files_preview = CASE WHEN ?6 IS NULL THEN files_preview ELSE ?7 END, "
       "from_primary = from_primary AND ?8 WHERE id = ?1"},
      {&save_seq, "INSERT OR REPLACE INTO meta(key, value) VALUES ('next_seq', ?1)"},
      {&count_unpinned, "SELECT count(*) FROM entries WHERE order_key < ?1"},
      {&oldest_unpinned,
       "SELECT id, image_name, EXISTS (SELECT 1 FROM text_files t WHERE t.entry_id = entries.id) "
       "FROM entries WHERE order_key < ?1 AND id != ?3 ORDER BY from_primary DESC, order_key ASC "
       "LIMIT ?2"},
      {&delete_one, "DELETE FROM entries WHERE id = ?1"},
      {&get_one, get_sql.c_str()},
      {&newest_one, newest_sql.c_str()},
      {&set_pin, "UPDATE entries SET pinned = ?2, order_key = seq + ?2 * ?3 WHERE id = ?1"},
      {&image_of,
       "SELECT image_name, EXISTS (SELECT 1 FROM text_files WHERE entry_id = ?1) "
       "FROM entries WHERE id = ?1"},
      {&unpinned_images,
       "SELECT image_name FROM entries WHERE order_key < ?1 AND image_name IS NOT NULL"},
      {&delete_unpinned, "DELETE FROM entries WHERE order_key < ?1"},
      {&all_images, "SELECT image_name FROM entries WHERE image_name IS NOT NULL"},
      {&add_text_file, "INSERT INTO text_files(entry_id, bytes) VALUES (?1, ?2)"},
      {&unpinned_text_files,
       "SELECT t.entry_id FROM text_files t JOIN entries e ON e.id = t.entry_id "
       "WHERE e.order_key < ?1"},
      {&all_text_files, "SELECT entry_id, bytes FROM text_files"},
  };
  // Statements are prepared in table order, so an error stops at the first statement that fails to
  // prepare.
  for (const auto& e : list) {
    auto st = sql::Stmt::prepare(db, e.text);
    if (!st) return fail(fmt::format("cannot prepare a history query: {}", st.error()));
    *e.target = std::move(*st);
  }
  return {};
}

}  // namespace bw::daemon
