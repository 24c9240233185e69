// What the store keeps behind its public face, shared by the files that make up the store: the
// connection with its kept statements, what it remembers between requests, and its lock.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bw/daemon/store.hpp"
#include "bw/infra/result.hpp"
#include "index_worker.hpp"
#include "sqlite.hpp"
#include "text_index.hpp"

namespace bw::daemon {

// The statements every request reuses, prepared once at open (store_statements.cpp).
struct StoreStatements {
  sql::Stmt find_by_hash, insert, set_image, bump, save_seq, count_unpinned, oldest_unpinned,
      delete_one, get_one, newest_one, set_pin, image_of, unpinned_images, delete_unpinned,
      all_images, add_text_file, unpinned_text_files, all_text_files;

  Status prepare(sqlite3* db);
};

struct StoreState {
  explicit StoreState(const StoreConfig& store_config) : config(store_config) {}

  const StoreConfig& config;  // the owning Store's
  sql::DbPtr db;
  TextIndex text_index;
  StoreStatements statements;
  std::int64_t next_seq = 1;
  // Unpinned entries, known between captures so that a capture needs no count over the whole
  // history; any other change forgets it and the next capture counts again.
  std::optional<std::int64_t> unpinned;
  // Whether any long text is stored, known until an entry goes: most histories hold none, and
  // then a search asks nothing of the chunk index.
  std::optional<bool> any_long_text;
  // List statements by their text: a handful of shapes (filter, index or not, short words),
  // each prepared once instead of at every keystroke of a search.
  std::unordered_map<std::string, sql::Stmt> list_statements;
  // Removed content still lies in the search index's old segments and in the write-ahead log
  // until the erasing pass (store_reclaim.cpp) runs: a moment after the last removal, so that
  // a burst costs one pass, and never later than a fixed time after the first.
  std::optional<std::chrono::steady_clock::time_point> erase_due, erase_first;

  // Guards everything above. Requests take it through serve(); the worker, the sweeps and the
  // upkeep calls take it plainly, so that they do not count as requests.
  std::mutex mutex;
  // The long texts' indexing; none when the caller steps it (index_in_background off). Last:
  // stopped before anything it uses goes.
  std::unique_ptr<IndexWorker> worker;

  std::int64_t take_seq() { return next_seq++; }
  // The lock, taken for a request: the worker indexes in long batches only while no request
  // has come for a moment.
  std::unique_lock<std::mutex> serve() {
    if (worker) worker->note_request();
    return std::unique_lock(mutex);
  }
};

// What a committed change took out of the history besides its rows.
struct RemovedContent {
  std::size_t rows = 0;
  std::vector<std::string> pictures;  // file names in the images folder
  std::vector<std::int64_t> texts;    // entries whose text was kept in a file of its own
};

// Side files (store_files.cpp).
std::filesystem::path texts_dir(const StoreConfig& config);
std::filesystem::path picture_file(const StoreConfig& config, std::int64_t id);
std::filesystem::path text_file(const StoreConfig& config, std::int64_t id);
// Removes what the rows named once they are gone; large text files on the worker.
void remove_side_files(StoreState& state, const RemovedContent& removed);
// After any stop, the files in the images and texts folders and the rows agree again.
Status sweep_pictures(StoreState& state);
Status sweep_text_files(StoreState& state);

// Space (store_reclaim.cpp).
Status use_incremental_vacuum(sqlite3* db);
// Hands back a few megabytes of freed pages; answers whether more remain to hand back.
bool reclaim_some_space(sqlite3* db) noexcept;
// Everything a committed change took out leaves the store here: the files its rows named, and
// the pages they held. Under the store's lock.
void release(StoreState& state, const RemovedContent& removed);
// Asks for the erasing pass after a removal (with no worker: runs it now). Under the lock.
void erase_soon(StoreState& state);
// Runs the erasing pass if it is due; answers whether one is still to come. Under the lock,
// outside any transaction.
bool erase_if_due(StoreState& state);

// One slice of the long texts' indexing (index_worker.cpp); takes the store's lock.
Result<bool> index_slice(StoreState& state, std::chrono::milliseconds budget);

}  // namespace bw::daemon
