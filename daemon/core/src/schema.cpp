// Schema versions, kept in PRAGMA user_version:
//   1: entries with their members, kind as a word, files as JSON.
//   2: search index (FTS5 trigram over text and file paths), content hash for dedup, and one
//      order key (pinned first, then newest) shared by the table and the index.
//   3: list answers read short columns only: a long text's first characters and a long file
//      list's first files sit before the whole values, which come last in the row (a column
//      after a 100 MB text is reached only through all of its overflow pages). The search index
//      holds fully case-folded text. It stays keyed by the order key: a search then reads its
//      hits newest first and stops at the limit (keyed by id, a common 3-letter query sorted
//      every hit and took 8.8 ms instead of 1.5 ms at 100,000 entries); the price is that a
//      move to the top indexes the entry again.
//   4: long texts are indexed in two parts. Their first characters (the preview) go into the
//      index above, so a move to the top re-indexes at most those, and neither a move nor a
//      removal ever reads the whole text. The rest is cut into overlapping chunks, folded and
//      indexed by the store's worker after the capture (long_texts tracks how far, so a stopped
//      daemon resumes), keyed by entry id and chunk number. Chunks of removed entries are
//      dropped by the worker in the same slices (dropped_texts). 1- and 2-character searches
//      look up the folded characters and character pairs of the rest in text_grams.
//      Triggers read the row through a query, never OLD.text: an OLD column that any trigger
//      names is loaded whole before the trigger runs.
//   5: a very large text lives in a file of its own beside the database (texts/<id>.txt), as
//      pictures do; its row keeps the preview and the hash, and text_files names it with its
//      size (a step that rebuilds entries must recreate the trigger that clears text_files).
//      Writing 100 MB through the write-ahead log and then into the database took longer than a
//      capture may, and every move to the top rewrote the whole row. Texts stored before stay where
//      they are.
//   6: the index folds diacritics away as well as case ("Crème" is held as "creme"). The
//      first characters of every entry are folded again at once. The rest of long texts is
//      queued again: the worker folds it anew in its slices, each new chunk replacing the old
//      one, so a stopped daemon resumes where it was and ASCII words (folded as before) are
//      found all along. Character pairs with other letters go at once and come back folded.
//      Any later change to what fold_for_search gives needs such a step: a removal takes an
//      entry out of the main index with its text folded as it is folded then.
//   7: entries recorded from the primary selection (selected, not copied) are marked: they are
//      pruned before copies, never put back on the clipboard, and a copy of the same content
//      clears the mark.
#include "schema.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "content_hash.hpp"
#include "sqlite.hpp"

namespace bw::daemon {
namespace {

Result<int> user_version(sqlite3* db) {
  auto st = sql::Stmt::prepare(db, "PRAGMA user_version");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  return static_cast<int>(st->int64(0));
}

Status to_version_1(sqlite3* db) {
  return sql::exec(db, R"sql(
    CREATE TABLE entries(
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      kind TEXT NOT NULL CHECK (kind IN ('text','image','files')),
      text TEXT,
      image_name TEXT,
      width INTEGER,
      height INTEGER,
      files TEXT,
      source_app TEXT,
      created_at INTEGER NOT NULL,
      pinned INTEGER NOT NULL DEFAULT 0,
      seq INTEGER NOT NULL
    );
    CREATE INDEX entries_seq ON entries(seq);
  )sql");
}

// The file paths of a files entry as one searchable text, a line feed between paths.
std::string joined_paths(const nlohmann::json& files) {
  std::string out;
  for (const auto& f : files) {
    if (!out.empty()) out += '\n';
    out += f.value("path", std::string());
  }
  return out;
}

std::vector<std::string> path_list(const nlohmann::json& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.value("path", std::string()));
  return out;
}

Status to_version_2(sqlite3* db) {
  if (auto s = sql::exec(db, R"sql(
        ALTER TABLE entries ADD COLUMN paths TEXT;
        ALTER TABLE entries ADD COLUMN content_hash TEXT;
        ALTER TABLE entries ADD COLUMN order_key INTEGER;
        CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
      )sql");
      !s) {
    return s;
  }
  // Renumber by the old order so that the sequence stays dense and the order is kept; the
  // newest copy of any duplicated content survives, the older ones go.
  auto read = sql::Stmt::prepare(
      db,
      "SELECT id, kind, text, image_name, files, pinned FROM entries ORDER BY seq DESC, id DESC");
  if (!read) return fail(read.error());
  struct Row {
    std::int64_t id;
    std::string kind;
    std::optional<std::string> text, image_name, files;
    bool pinned;
  };
  std::vector<Row> rows;
  for (;;) {
    auto more = read->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    rows.push_back({read->int64(0), read->text(1), read->opt_text(2), read->opt_text(3),
                    read->opt_text(4), read->int64(5) != 0});
  }
  read->reset();

  auto update = sql::Stmt::prepare(
      db,
      "UPDATE entries SET paths = ?1, content_hash = ?2, seq = ?3, order_key = ?4 WHERE id = ?5");
  auto drop = sql::Stmt::prepare(db, "DELETE FROM entries WHERE id = ?1");
  if (!update) return fail(update.error());
  if (!drop) return fail(drop.error());
  std::unordered_set<std::string> seen;
  std::int64_t seq = static_cast<std::int64_t>(rows.size());
  for (const auto& row : rows) {
    std::optional<std::string> paths;
    std::string hash;
    if (row.kind == "files") {
      auto files = nlohmann::json::parse(row.files.value_or("[]"), nullptr, false);
      if (files.is_discarded() || !files.is_array()) files = nlohmann::json::array();
      paths = joined_paths(files);
      hash = tagged('f', hash_paths(path_list(files)));
    } else if (row.kind == "image") {
      // Older rows carry no picture hash; the file name keeps each one distinct.
      hash = tagged('n', hash_text(row.image_name.value_or(std::to_string(row.id))));
    } else {
      hash = tagged('t', hash_text(row.text.value_or("")));
    }
    if (!seen.insert(hash).second) {
      if (auto s = drop->bind(1, row.id).run(); !s) return s;
      continue;
    }
    const std::int64_t order = seq + (row.pinned ? kPinnedOrderBase : 0);
    if (auto s =
            update->bind(1, paths).bind(2, hash).bind(3, seq).bind(4, order).bind(5, row.id).run();
        !s) {
      return s;
    }
    --seq;
  }

  return sql::exec(db, fmt::format(R"sql(
    INSERT INTO meta(key, value) VALUES ('next_seq', {});
    DROP INDEX entries_seq;
    CREATE UNIQUE INDEX entries_order ON entries(order_key);
    CREATE UNIQUE INDEX entries_content ON entries(kind, content_hash);
    CREATE INDEX entries_kind_order ON entries(kind, order_key);
    CREATE VIRTUAL TABLE entries_fts USING fts5(
      text, paths, content='entries', content_rowid='order_key', tokenize='trigram');
    INSERT INTO entries_fts(entries_fts) VALUES ('rebuild');
    CREATE TRIGGER entries_fts_insert AFTER INSERT ON entries BEGIN
      INSERT INTO entries_fts(rowid, text, paths) VALUES (new.order_key, new.text, new.paths);
    END;
    CREATE TRIGGER entries_fts_delete AFTER DELETE ON entries BEGIN
      INSERT INTO entries_fts(entries_fts, rowid, text, paths)
        VALUES ('delete', old.order_key, old.text, old.paths);
    END;
    CREATE TRIGGER entries_fts_update AFTER UPDATE OF order_key, text, paths ON entries BEGIN
      INSERT INTO entries_fts(entries_fts, rowid, text, paths)
        VALUES ('delete', old.order_key, old.text, old.paths);
      INSERT INTO entries_fts(rowid, text, paths) VALUES (new.order_key, new.text, new.paths);
    END;
  )sql",
                                   static_cast<std::int64_t>(rows.size()) + 1)
                           .c_str());
}

Status to_version_3(sqlite3* db) {
  return sql::exec(db, fmt::format(R"sql(
    CREATE TABLE entries_v3(
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      kind TEXT NOT NULL CHECK (kind IN ('text','image','files')),
      preview TEXT,
      image_name TEXT,
      width INTEGER,
      height INTEGER,
      files_preview TEXT,
      file_count INTEGER,
      source_app TEXT,
      created_at INTEGER NOT NULL,
      pinned INTEGER NOT NULL DEFAULT 0,
      seq INTEGER NOT NULL,
      order_key INTEGER,
      content_hash TEXT,
      text TEXT,
      files TEXT,
      paths TEXT
    );
    INSERT INTO entries_v3(id, kind, preview, image_name, width, height, files_preview,
                           file_count, source_app, created_at, pinned, seq, order_key,
                           content_hash, text, files, paths)
      SELECT id, kind,
             CASE WHEN length(text) > {0} THEN substr(text, 1, {0}) END,
             image_name, width, height,
             CASE WHEN kind = 'files' AND json_valid(files) AND json_array_length(files) > {1}
                  THEN (SELECT json_group_array(json(value)) FROM json_each(e.files)
                        WHERE key < {1}) END,
             CASE WHEN kind = 'files' AND json_valid(files) THEN json_array_length(files) END,
             source_app, created_at, pinned, seq, order_key, content_hash, text, files, paths
        FROM entries e;
    INSERT OR REPLACE INTO meta(key, value)
      SELECT 'id_floor', seq FROM sqlite_sequence WHERE name = 'entries';
    DROP TABLE entries_fts;
    DROP TABLE entries;
    ALTER TABLE entries_v3 RENAME TO entries;
    -- Ids are never handed out twice, not even those of entries removed before the move.
    UPDATE sqlite_sequence SET seq = max(seq, (SELECT value FROM meta WHERE key = 'id_floor'))
      WHERE name = 'entries';
    INSERT INTO sqlite_sequence(name, seq)
      SELECT 'entries', value FROM meta WHERE key = 'id_floor'
        AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'entries');
    DELETE FROM meta WHERE key = 'id_floor';
    CREATE UNIQUE INDEX entries_order ON entries(order_key);
    CREATE UNIQUE INDEX entries_content ON entries(kind, content_hash);
    CREATE INDEX entries_kind_order ON entries(kind, order_key);
    CREATE VIRTUAL TABLE entries_fts USING fts5(text, paths, content='', tokenize='trigram');
    INSERT INTO entries_fts(rowid, text, paths)
      SELECT order_key, bw_fold(text), bw_fold(paths) FROM entries;
    CREATE TRIGGER entries_fts_insert AFTER INSERT ON entries BEGIN
      INSERT INTO entries_fts(rowid, text, paths)
        VALUES (new.order_key, bw_fold(new.text), bw_fold(new.paths));
    END;
    CREATE TRIGGER entries_fts_delete AFTER DELETE ON entries BEGIN
      INSERT INTO entries_fts(entries_fts, rowid, text, paths)
        VALUES ('delete', old.order_key, bw_fold(old.text), bw_fold(old.paths));
    END;
    CREATE TRIGGER entries_fts_update AFTER UPDATE OF order_key, text, paths ON entries BEGIN
      INSERT INTO entries_fts(entries_fts, rowid, text, paths)
        VALUES ('delete', old.order_key, bw_fold(old.text), bw_fold(old.paths));
      INSERT INTO entries_fts(rowid, text, paths)
        VALUES (new.order_key, bw_fold(new.text), bw_fold(new.paths));
    END;
  )sql",
                                   kPreviewChars, kPreviewFiles)
                           .c_str());
}

Status to_version_4(sqlite3* db) {
  return sql::exec(db, fmt::format(R"sql(
    DROP TRIGGER entries_fts_insert;
    DROP TRIGGER entries_fts_delete;
    DROP TRIGGER entries_fts_update;
    DROP TABLE entries_fts;
    CREATE VIRTUAL TABLE entries_fts USING fts5(text, paths, content='', tokenize='trigram');
    INSERT INTO entries_fts(rowid, text, paths)
      SELECT order_key, bw_fold(coalesce(preview, text)), bw_fold(paths) FROM entries;
    CREATE TABLE long_texts(
      entry_id INTEGER PRIMARY KEY,
      text_bytes INTEGER NOT NULL,
      indexed_to INTEGER NOT NULL,  -- bytes of the text indexed so far
      next_chunk INTEGER NOT NULL
    );
    INSERT INTO long_texts(entry_id, text_bytes, indexed_to, next_chunk)
      SELECT id, length(CAST(text AS BLOB)), length(CAST(preview AS BLOB)), 0
        FROM entries WHERE kind = 'text' AND preview IS NOT NULL;
    CREATE TABLE dropped_texts(entry_id INTEGER PRIMARY KEY);
    CREATE TABLE text_chunks(id INTEGER PRIMARY KEY, body TEXT NOT NULL);
    CREATE VIRTUAL TABLE chunks_fts USING fts5(
      body, content='text_chunks', content_rowid='id', tokenize='trigram');
    -- A merge after a drop joins any two segments of a level, so that deletion markers meet
    -- what they delete and both go.
    INSERT INTO chunks_fts(chunks_fts, rank) VALUES ('usermerge', 2);
    CREATE TABLE text_grams(
      gram TEXT NOT NULL, entry_id INTEGER NOT NULL, PRIMARY KEY(gram, entry_id)) WITHOUT ROWID;
    CREATE INDEX text_grams_entry ON text_grams(entry_id);
    CREATE TRIGGER text_chunks_insert AFTER INSERT ON text_chunks BEGIN
      INSERT INTO chunks_fts(rowid, body) VALUES (new.id, new.body);
    END;
    CREATE TRIGGER text_chunks_delete AFTER DELETE ON text_chunks BEGIN
      INSERT INTO chunks_fts(chunks_fts, rowid, body) VALUES ('delete', old.id, old.body);
    END;
    CREATE TRIGGER entries_fts_insert AFTER INSERT ON entries BEGIN
      INSERT INTO entries_fts(rowid, text, paths)
        VALUES (new.order_key, bw_fold(coalesce(new.preview, new.text)), bw_fold(new.paths));
    END;
    CREATE TRIGGER entries_fts_delete BEFORE DELETE ON entries BEGIN
      INSERT INTO entries_fts(entries_fts, rowid, text, paths)
        SELECT 'delete', order_key, bw_fold(coalesce(preview, text)), bw_fold(paths)
          FROM entries WHERE id = old.id;
      INSERT OR IGNORE INTO dropped_texts(entry_id)
        SELECT entry_id FROM long_texts WHERE entry_id = old.id;
      DELETE FROM long_texts WHERE entry_id = old.id;
    END;
    -- Only the order key ever changes in a stored entry; its text and paths stay as captured.
    CREATE TRIGGER entries_fts_update AFTER UPDATE OF order_key ON entries BEGIN
      INSERT INTO entries_fts(entries_fts, rowid, text, paths)
        SELECT 'delete', old.order_key, bw_fold(coalesce(preview, text)), bw_fold(paths)
          FROM entries WHERE id = new.id;
      INSERT INTO entries_fts(rowid, text, paths)
        SELECT new.order_key, bw_fold(coalesce(preview, text)), bw_fold(paths)
          FROM entries WHERE id = new.id;
    END;
  )sql")
                           .c_str());
}

// The row goes with its entry (the file is the store's to delete once the removal commits).
// A trigger rather than a foreign key: a later step that rebuilds entries and drops the old
// table would fire a foreign key's cascade, never a trigger, and so keep these rows.
Status to_version_5(sqlite3* db) {
  return sql::exec(db, R"sql(
    CREATE TABLE text_files(entry_id INTEGER PRIMARY KEY, bytes INTEGER NOT NULL);
    CREATE TRIGGER text_files_delete AFTER DELETE ON entries BEGIN
      DELETE FROM text_files WHERE entry_id = old.id;
    END;
  )sql");
}

Status to_version_6(sqlite3* db) {
  return sql::exec(db, R"sql(
    INSERT INTO entries_fts(entries_fts) VALUES ('delete-all');
    INSERT INTO entries_fts(rowid, text, paths)
      SELECT order_key, bw_fold(coalesce(preview, text)), bw_fold(paths) FROM entries;
    DELETE FROM text_grams WHERE length(CAST(gram AS BLOB)) > length(gram);
    UPDATE long_texts SET next_chunk = 0, indexed_to = coalesce(
      (SELECT length(CAST(preview AS BLOB)) FROM entries WHERE id = long_texts.entry_id), 0);
  )sql");
}

Status to_version_7(sqlite3* db) {
  return sql::exec(db, "ALTER TABLE entries ADD COLUMN from_primary INTEGER NOT NULL DEFAULT 0");
}

using Step = Status (*)(sqlite3*);
constexpr Step kSteps[] = {to_version_1, to_version_2, to_version_3, to_version_4,
                           to_version_5, to_version_6, to_version_7};
static_assert(std::size(kSteps) == kSchemaVersion);

}  // namespace

Status migrate(sqlite3* db) {
  sql::Transaction tx(db);
  if (auto s = tx.begin(); !s) return fail("cannot migrate the history database: " + s.error());
  auto version = user_version(db);
  if (!version) return fail("cannot read the history database version: " + version.error());
  if (*version > kSchemaVersion) {
    return fail(fmt::format(
        "the history database has version {}, newer than this daemon's {}; it is left untouched",
        *version, kSchemaVersion));
  }
  if (*version == kSchemaVersion) return {};
  for (int v = *version; v < kSchemaVersion; ++v) {
    if (auto s = kSteps[v](db); !s) {
      return fail(
          fmt::format("cannot migrate the history database to version {}: {}", v + 1, s.error()));
    }
  }
  if (auto s = sql::exec(db, fmt::format("PRAGMA user_version = {}", kSchemaVersion).c_str()); !s) {
    return s;
  }
  return tx.commit();
}

}  // namespace bw::daemon
