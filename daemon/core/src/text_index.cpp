// Long texts: the part after the preview, indexed in chunks by the store's worker.
#include "text_index.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "schema.hpp"
#include "search.hpp"
#include "text_files.hpp"

namespace bw::daemon {
namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

std::int64_t first_chunk_id(std::int64_t entry_id) {
  return entry_id << kChunkIdBits;
}

std::int64_t last_chunk_id(std::int64_t entry_id) {
  return first_chunk_id(entry_id) + ((std::int64_t{1} << kChunkIdBits) - 1);
}

struct BlobClose {
  void operator()(sqlite3_blob* b) const noexcept { sqlite3_blob_close(b); }
};

}  // namespace

std::vector<std::string> short_grams(std::string_view folded) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  const char* p = folded.data();
  const char* end = p + folded.size();
  const char* previous = nullptr;
  while (p < end) {
    const char* next = p + 1;
    while (next < end && is_continuation(static_cast<unsigned char>(*next))) ++next;
    for (std::string_view gram :
         {std::string_view(p, static_cast<std::size_t>(next - p)),
          previous ? std::string_view(previous, static_cast<std::size_t>(next - previous))
                   : std::string_view()}) {
      if (gram.empty()) continue;
      if (seen.insert(gram).second) out.emplace_back(gram);
    }
    previous = p;
    p = next;
  }
  return out;
}

Result<TextIndex> TextIndex::prepare(sqlite3* db, std::filesystem::path texts_dir) {
  TextIndex out;
  out.db_ = db;
  out.texts_dir_ = std::move(texts_dir);
  struct Entry {
    sql::Stmt* target;
    const char* text;
  };
  const Entry list[] = {
      {&out.queue_,
       "INSERT OR REPLACE INTO long_texts(entry_id, text_bytes, indexed_to, next_chunk) "
       "VALUES (?1, ?2, ?3, 0)"},
      {&out.next_dropped_, "SELECT entry_id FROM dropped_texts LIMIT 1"},
      // Newest first: the text just copied is the one most likely searched for.
      {&out.next_pending_,
       "SELECT entry_id, text_bytes, indexed_to, next_chunk, "
       "EXISTS (SELECT 1 FROM text_files WHERE text_files.entry_id = long_texts.entry_id) "
       "FROM long_texts WHERE indexed_to < text_bytes ORDER BY entry_id DESC LIMIT 1"},
      {&out.chunk_of_, "SELECT id FROM text_chunks WHERE id BETWEEN ?1 AND ?2 LIMIT 1"},
      {&out.delete_chunk_, "DELETE FROM text_chunks WHERE id = ?1"},
      {&out.delete_grams_,
       "DELETE FROM text_grams WHERE entry_id = ?1 AND gram IN "
       "(SELECT gram FROM text_grams WHERE entry_id = ?1 LIMIT 4096)"},
      {&out.grams_left_, "SELECT 1 FROM text_grams WHERE entry_id = ?1 LIMIT 1"},
      {&out.undrop_, "DELETE FROM dropped_texts WHERE entry_id = ?1"},
      {&out.any_chunk_, "SELECT 1 FROM text_chunks LIMIT 1"},
      {&out.insert_chunk_, "INSERT INTO text_chunks(id, body) VALUES (?1, ?2)"},
      {&out.insert_gram_, "INSERT OR IGNORE INTO text_grams(gram, entry_id) VALUES (?1, ?2)"},
      {&out.advance_,
       "UPDATE long_texts SET indexed_to = ?2, next_chunk = next_chunk + 1 WHERE entry_id = ?1"},
      {&out.any_work_,
       "SELECT EXISTS (SELECT 1 FROM dropped_texts) OR "
       "EXISTS (SELECT 1 FROM long_texts WHERE indexed_to < text_bytes)"},
  };
  for (const auto& e : list) {
    auto st = sql::Stmt::prepare(db, e.text);
    if (!st) return fail(fmt::format("cannot prepare a search index query: {}", st.error()));
    *e.target = std::move(*st);
  }
  // A daemon stopped before it finished merging merges at its next start; on an index that is
  // merged already this reads a little and writes nothing.
  out.merge_pending_ = true;
  return out;
}

Status TextIndex::enqueue(std::int64_t entry_id, std::size_t text_bytes, std::size_t head_bytes) {
  return queue_.bind(1, entry_id)
      .bind(2, static_cast<std::int64_t>(text_bytes))
      .bind(3, static_cast<std::int64_t>(head_bytes))
      .run();
}

Result<bool> TextIndex::pending() {
  if (merge_pending_) return true;
  auto row = any_work_.step();
  if (!row) return fail(row.error());
  const bool out = *row && any_work_.int64(0) != 0;
  any_work_.reset();
  return out;
}

Result<bool> TextIndex::step() {
  if (merge_pending_) {
    const auto before = sqlite3_total_changes64(db_);
    if (auto s = sql::exec(db_, "INSERT INTO chunks_fts(chunks_fts, rank) VALUES ('merge', 256)");
        !s) {
      return fail(s.error());
    }
    // A merge that did no work leaves the count of changes less than two higher.
    merge_pending_ = sqlite3_total_changes64(db_) - before >= 2;
    if (merge_pending_) return true;
  }
  auto dropped = next_dropped_.step();
  if (!dropped) return fail(dropped.error());
  if (*dropped) {
    const std::int64_t id = next_dropped_.int64(0);
    next_dropped_.reset();
    if (auto s = drop_some(id); !s) return fail(s.error());
    return pending();
  }
  next_dropped_.reset();

  auto row = next_pending_.step();
  if (!row) return fail(row.error());
  if (!*row) {
    next_pending_.reset();
    return false;
  }
  const std::int64_t id = next_pending_.int64(0), bytes = next_pending_.int64(1),
                     indexed_to = next_pending_.int64(2), chunk = next_pending_.int64(3);
  const bool in_file = next_pending_.int64(4) != 0;
  next_pending_.reset();
  if (auto s = index_next(id, bytes, indexed_to, chunk, in_file); !s) return fail(s.error());
  return pending();
}

// One chunk of a removed entry, or its remaining character pairs, or its last trace.
Result<bool> TextIndex::drop_some(std::int64_t entry_id) {
  auto chunk = chunk_of_.bind(1, first_chunk_id(entry_id)).bind(2, last_chunk_id(entry_id)).step();
  if (!chunk) return fail(chunk.error());
  const std::optional<std::int64_t> found =
      *chunk ? std::optional(chunk_of_.int64(0)) : std::nullopt;
  chunk_of_.reset();
  if (found) {
    // The trigger takes the chunk out of the index with the text it was indexed with.
    if (auto s = delete_chunk_.bind(1, *found).run(); !s) return fail(s.error());
    return true;
  }
  if (auto s = delete_grams_.bind(1, entry_id).run(); !s) return fail(s.error());
  auto left = grams_left_.bind(1, entry_id).step();
  if (!left) return fail(left.error());
  const bool more = *left;
  grams_left_.reset();
  if (more) return true;
  if (auto s = undrop_.bind(1, entry_id).run(); !s) return fail(s.error());
  // With no chunk left at all the whole index goes at once, its pages with it.
  auto any = any_chunk_.step();
  if (!any) return fail(any.error());
  const bool chunks_left = *any;
  any_chunk_.reset();
  // Otherwise the index is written anew without it: deletion markers leave the removed text's
  // trigrams in their segments until a merge happens to join them, which may be never.
  if (auto s =
          sql::exec(db_, chunks_left ? "INSERT INTO chunks_fts(chunks_fts) VALUES ('optimize')"
                                     : "INSERT INTO chunks_fts(chunks_fts) VALUES ('delete-all')");
      !s) {
    return fail(s.error());
  }
  dropped_ = true;
  return false;
}

// Bytes [from, to) of a stored text (fewer at its end), from its file or its row.
Result<std::string> TextIndex::read_slice(std::int64_t entry_id, std::int64_t from, std::int64_t to,
                                          bool in_file) {
  if (in_file) {
    auto bytes = read_text_slice(text_file_path(texts_dir_, entry_id), from,
                                 static_cast<std::size_t>(to - from));
    if (!bytes) return fail("cannot read a long text to index: " + bytes.error());
    return bytes;
  }
  sqlite3_blob* raw = nullptr;
  if (sqlite3_blob_open(db_, "main", "entries", "text", entry_id, 0, &raw) != SQLITE_OK) {
    std::string message = sql::error_text(db_);
    sqlite3_blob_close(raw);
    return fail("cannot read a long text to index: " + message);
  }
  std::unique_ptr<sqlite3_blob, BlobClose> blob(raw);
  to = std::min<std::int64_t>(sqlite3_blob_bytes(raw), to);
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, to - from)), '\0');
  if (!bytes.empty() && sqlite3_blob_read(raw, bytes.data(), static_cast<int>(bytes.size()),
                                          static_cast<int>(from)) != SQLITE_OK) {
    return fail("cannot read a long text to index: " + sql::error_text(db_));
  }
  return bytes;
}

// Reads the next chunk straight from the stored text: never the whole text in memory.
Status TextIndex::index_next(std::int64_t entry_id, std::int64_t text_bytes,
                             std::int64_t indexed_to, std::int64_t chunk, bool in_file) {
  const std::int64_t from =
      std::max<std::int64_t>(0, indexed_to - static_cast<std::int64_t>(kChunkOverlap));
  const std::int64_t wanted = indexed_to + static_cast<std::int64_t>(kChunkBytes);
  // A few bytes more, to move the end onto a whole character.
  const std::int64_t read_to = std::min<std::int64_t>(text_bytes, wanted + 4);
  auto read = read_slice(entry_id, from, read_to, in_file);
  if (!read) return fail(read.error());
  const std::string& bytes = *read;
  // A text shorter than recorded ends where its bytes do.
  const std::int64_t got = from + static_cast<std::int64_t>(bytes.size());
  const std::int64_t size = got < read_to ? got : text_bytes;
  const std::int64_t to = std::min<std::int64_t>(size, wanted);
  std::size_t begin = 0;
  while (from > 0 && begin < bytes.size() &&
         is_continuation(static_cast<unsigned char>(bytes[begin])))
    ++begin;
  auto end = static_cast<std::size_t>(to - from);
  while (to < size && end > begin && is_continuation(static_cast<unsigned char>(bytes[end]))) --end;
  // A chunk of continuation bytes only (not UTF-8) still moves on.
  if (end <= begin) end = static_cast<std::size_t>(to - from);
  const std::int64_t done = from + static_cast<std::int64_t>(end);

  const std::string folded = fold_for_search(std::string_view(bytes).substr(begin, end - begin));
  const std::int64_t chunk_id = first_chunk_id(entry_id) + chunk;
  // A text queued again to be folded anew replaces its chunks one by one: until then the old
  // chunk answers (its trigger takes it out of the index with the text it was indexed with).
  if (auto s = delete_chunk_.bind(1, chunk_id).run(); !s) return s;
  if (auto s = insert_chunk_.bind(1, chunk_id).bind_static(2, folded).run(); !s) return s;
  for (const auto& gram : short_grams(folded)) {
    if (auto s = insert_gram_.bind(1, gram).bind(2, entry_id).run(); !s) return s;
  }
  const std::int64_t now_indexed = done > indexed_to ? done : text_bytes;
  if (auto s = advance_.bind(1, entry_id).bind(2, now_indexed).run(); !s) return s;
  // Each chunk went in as a segment of its own and the automatic merges leave several, in each
  // of which a search looks every trigram up. Once the text is done they are merged, a slice at
  // a time.
  if (now_indexed >= text_bytes) merge_pending_ = true;
  return {};
}

}  // namespace bw::daemon
