// The clipboard history in SQLite: entries, their pictures on disk, search and order.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bw/daemon/entry.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

struct StoreState;

struct StoreConfig {
  std::filesystem::path database;      // the SQLite file; its folder is created when missing
  std::filesystem::path images_dir;    // <id>.png and <id>.thumb.png of image entries
  std::size_t history_limit = 1000;    // unpinned entries kept; older ones are pruned
  std::uint32_t list_limit = 500;      // entries per list answer when the request names none
  std::size_t list_text_chars = 2048;  // a text entry's text in list answers, in characters
  // A text of more bytes than this is kept in a file of its own beside the database (the
  // "texts" folder), its preview and hash in its row: storing 100 MB through the database's
  // log took seconds, a plain file a fraction of that, and moving it to the top then rewrites
  // only a small row.
  std::size_t text_file_bytes = std::size_t{1} << 20;
  // Sync the write-ahead log at every commit (a copy survives a power cut once announced).
  // Off only for bulk fills in benchmarks, where nothing is synced at all.
  bool durable = true;
  // The rest of long texts is indexed by the store's own worker thread. Off in tests that step
  // the indexing themselves (index_step), as if the daemon stopped halfway.
  bool index_in_background = true;
};

// What a copy brings in: the capture with the file facts already read from disk.
struct NewEntry {
  EntryKind kind = EntryKind::Text;
  std::string text;                   // text entries; valid UTF-8
  std::span<const std::uint8_t> png;  // image entries
  std::vector<FileItem> files;        // files entries
  std::optional<std::string> source_app;
  // Selected, not copied: pruned before copies, and a copy of the same content makes it a copy.
  bool primary = false;
};

struct AddOutcome {
  std::int64_t id = 0;
  bool existed = false;   // the same content was there and moved to the top
  bool pruned = false;    // older entries went to keep the history size
  bool indexing = false;  // a long text whose later words are found once the worker is done
  std::optional<std::filesystem::path> new_picture;  // a PNG written that needs its thumbnail
};

// All members may be called from any thread; one connection is shared under a lock, which
// keeps every answer well under a millisecond or two.
class Store {
 public:
  static Result<std::unique_ptr<Store>> open(StoreConfig config);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds a copy, or moves the entry with the same content to the top. `now` in epoch seconds.
  Result<AddOutcome> add(const NewEntry& entry, std::int64_t now);
  // Entries matching the filter and every word of the query: pinned first, then newest first.
  // Text is cut to list_text_chars whole characters.
  Result<std::vector<StoredEntry>> list(const ListQuery& query);
  // One entry with its whole text.
  Result<std::optional<StoredEntry>> get(std::int64_t id);
  // The newest entry that was copied (a selection never counts: it is never put back).
  Result<std::optional<StoredEntry>> newest();
  // How many entries the history holds, pinned ones included.
  Result<std::int64_t> count();
  // Makes the entry the newest (a copy back to the clipboard).
  Result<bool> touch(std::int64_t id, std::int64_t now);
  // Unpinning never prunes at once: the entry stays until later copies push it out.
  Result<bool> set_pinned(std::int64_t id, bool pinned);
  Result<bool> remove(std::int64_t id);
  // Removes every unpinned entry with its files; answers how many went.
  Result<std::size_t> clear();
  // Removes the unpinned entries last stored or copied more than `max_age` seconds before
  // `now`; one dated after `now` never goes. Answers how many went.
  Result<std::size_t> expire(std::int64_t now, std::int64_t max_age);

  // Pictures whose thumbnail is missing (the daemon stopped before writing it).
  Result<std::vector<std::filesystem::path>> pictures_without_thumbnail();

  std::filesystem::path picture_path(std::int64_t id) const;
  std::filesystem::path thumbnail_path(std::int64_t id) const;
  // Where the text of a very large text entry is kept.
  std::filesystem::path text_path(std::int64_t id) const;
  const StoreConfig& config() const noexcept { return config_; }

  // Merges the search index's segments, at most `pages` pages of work (0: all of it). Many
  // small segments, one per capture, make common short queries slow; a little merging after
  // each capture keeps the index compact.
  Status compact_search_index(int pages);

  // Forces the write-ahead log into the database file; used at a clean exit.
  void checkpoint() noexcept;

  // One slice of the background work on long texts (indexing the rest of one, or dropping the
  // index of a removed one), in its own short transaction; with a budget, slices go on in the
  // same transaction until it is spent. Answers whether work remains.
  Result<bool> index_step(std::chrono::milliseconds budget = std::chrono::milliseconds(0));
  // Returns once no long text waits to be indexed or dropped (tests, benchmarks).
  Status wait_for_search_index();

 private:
  explicit Store(StoreConfig config);

  StoreConfig config_;
  std::unique_ptr<StoreState> state_;  // the connection, the lock and the worker
};

// A picture's thumbnail beside it: the last extension replaced by "thumb.png".
std::filesystem::path thumbnail_for(const std::filesystem::path& picture);

}  // namespace bw::daemon
