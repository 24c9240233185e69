// The rest of long texts in the search index: chunks indexed after the capture, a slice at a
// time, and chunks of removed entries dropped the same way. The caller holds the connection and
// runs each slice in its own transaction, so lists and searches wait for one slice at most.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bw/infra/result.hpp"
#include "sqlite.hpp"

namespace bw::daemon {

// The folded characters and character pairs of a folded text, each once: what a search for a
// word of one or two characters looks up.
std::vector<std::string> short_grams(std::string_view folded);

class TextIndex {
 public:
  // `texts_dir` holds the texts kept in files of their own.
  static Result<TextIndex> prepare(sqlite3* db, std::filesystem::path texts_dir);

  // Queues the rest of a text whose first `head_bytes` are already indexed.
  Status enqueue(std::int64_t entry_id, std::size_t text_bytes, std::size_t head_bytes);

  // One slice of work: one chunk of a removed entry dropped, or the next chunk of a long text
  // indexed. Answers whether work remains. Inside the caller's transaction.
  Result<bool> step();

  // Whether any work is queued, without doing any.
  Result<bool> pending();

  // Whether a removed text has left the index since the last call: the write-ahead log still
  // holds its pages until the store's erasing pass.
  bool take_dropped() noexcept { return std::exchange(dropped_, false); }

 private:
  Result<bool> drop_some(std::int64_t entry_id);
  Status index_next(std::int64_t entry_id, std::int64_t text_bytes, std::int64_t indexed_to,
                    std::int64_t chunk, bool in_file);
  Result<std::string> read_slice(std::int64_t entry_id, std::int64_t from, std::int64_t to,
                                 bool in_file);

  sqlite3* db_ = nullptr;
  std::filesystem::path texts_dir_;
  // The chunk index is merged a slice at a time after a text is fully indexed (fewer segments
  // to search) and after each drop (a dropped text leaves deletion markers until its segments
  // are merged, and only then is its space given back).
  bool merge_pending_ = false;
  bool dropped_ = false;
  sql::Stmt queue_, next_dropped_, next_pending_, chunk_of_, delete_chunk_, delete_grams_,
      grams_left_, undrop_, any_chunk_, insert_chunk_, insert_gram_, advance_, any_work_;
};

}  // namespace bw::daemon
