// Opening the history: private folders and files, the connection's settings, the schema, what
// the last run left behind, and the worker.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "bw/infra/private_files.hpp"
#include "schema.hpp"
#include "search.hpp"
#include "store_state.hpp"

namespace bw::daemon {
namespace fs = std::filesystem;
namespace {

// The database file is made 0600 before SQLite opens it: SQLite gives its journal, WAL and
// shared-memory files the database file's mode. Those an older version left are tightened.
Status create_owner_only(const fs::path& database) {
  const int fd = ::open(database.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return fail(fmt::format("cannot open the history database {}: {}", database.string(),
                            std::strerror(errno)));
  }
  const int rc = ::fchmod(fd, 0600);
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    return fail(fmt::format("cannot make the history database {} private: {}", database.string(),
                            std::strerror(err)));
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    infra::make_owner_only(fs::path(database.string() + suffix));
  }
  return {};
}

// The history holds passwords: its folders are owner-only and so is every file in them,
// whatever the umask, including files an older version left readable.
Status make_private(const StoreConfig& config) {
  for (const fs::path& dir :
       {config.database.parent_path(), config.images_dir, texts_dir(config)}) {
    if (auto s = infra::ensure_private_dir(dir); !s) return s;
  }
  return create_owner_only(config.database);
}

// WAL keeps readers and the writer apart; FULL syncs the log at every commit so that a copy
// the daemon has announced survives a power cut, not only a crash of the daemon.
// Reads go through a memory map: a search of a long history visits a few hundred rows spread
// over the whole file, and reading each page with its own system call cost more than the
// search. The mapped pages are the system's file cache, not memory of the daemon's own.
// Space freed by removals goes back to the system (incremental vacuum after each removal) and
// the write-ahead log is cut back after checkpoints, so one huge copy leaves nothing behind
// once it is gone. A file made before that is vacuumed once to switch it over.
// The history holds passwords, so what is removed is overwritten: secure_delete zeroes deleted
// cells and every page freed, overflow pages included (FAST zeroed cells only, and a freed
// page kept its text until the vacuum reached it, if ever). Texts over 1 MiB live in files of
// their own, so a removal zeroes at most about a megabyte here; dropping the search index of a
// long text zeroes its chunk pages on the worker, a slice at a time.
Status configure(sqlite3* db, bool durable) {
  sqlite3_busy_timeout(db, 5000);
  if (auto s = use_incremental_vacuum(db); !s) {
    return fail(fmt::format("cannot set up the history database: {}", s.error()));
  }
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA journal_size_limit = 67108864",
                             durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF",
                             "PRAGMA foreign_keys = ON", "PRAGMA temp_store = MEMORY",
                             "PRAGMA mmap_size = 268435456", "PRAGMA secure_delete = ON"}) {
    if (auto s = sql::exec(db, pragma); !s) {
      return fail(fmt::format("cannot set up the history database: {}", s.error()));
    }
  }
  if (register_search_functions(db) != SQLITE_OK) {
    return fail("cannot set up the history search: " + sql::error_text(db));
  }
  return {};
}

// The schema brought up to date, the kept statements and the sequence where the last run left
// it.
Status load(StoreState& state) {
  sqlite3* db = state.db.get();
  if (auto s = migrate(db); !s) return s;
  if (auto s = state.statements.prepare(db); !s) return s;
  auto text_index = TextIndex::prepare(db, texts_dir(state.config));
  if (!text_index) return fail(text_index.error());
  state.text_index = std::move(*text_index);
  auto seq = sql::Stmt::prepare(db, "SELECT value FROM meta WHERE key = 'next_seq'");
  if (!seq) return fail(seq.error());
  if (auto row = seq->step(); row && *row) state.next_seq = seq->int64(0);
  return {};
}

}  // namespace

Store::Store(StoreConfig config)
    : config_(std::move(config)), state_(std::make_unique<StoreState>(config_)) {}

Store::~Store() = default;

Result<std::unique_ptr<Store>> Store::open(StoreConfig config) {
  if (auto s = make_private(config); !s) return fail(s.error());
  std::unique_ptr<Store> store(new Store(std::move(config)));
  auto& state = *store->state_;
  auto db = sql::open(store->config_.database);
  if (!db) return fail(db.error());
  state.db = std::move(*db);
  if (auto s = configure(state.db.get(), store->config_.durable); !s) return fail(s.error());
  if (auto s = load(state); !s) return fail(s.error());
  if (auto s = sweep_pictures(state); !s) return fail(s.error());
  if (auto s = sweep_text_files(state); !s) return fail(s.error());
  // Indexing a text left unfinished by the last run resumes at once.
  if (store->config_.index_in_background) {
    state.worker = std::make_unique<IndexWorker>(
        [&state](std::chrono::milliseconds budget) { return index_slice(state, budget); });
  }
  // A run that was killed between a removal and its erasing pass left the removed text in the
  // search index and the write-ahead log: one pass soon after every start erases it.
  {
    const std::lock_guard lock(state.mutex);
    erase_soon(state);
  }
  return store;
}

}  // namespace bw::daemon
