// The history store. One SQLite connection under a lock; every change is one transaction, and
// picture files are removed only after the rows that name them are gone.
#include "bw/daemon/store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "bw/infra/log.hpp"
#include "bw/infra/private_files.hpp"
#include "content_hash.hpp"
#include "image_files.hpp"
#include "schema.hpp"
#include "search.hpp"
#include "sqlite.hpp"
#include "text_files.hpp"
#include "text_index.hpp"

namespace bw::daemon {
namespace fs = std::filesystem;

const char* reason_text(ChangeReason reason) noexcept {
  switch (reason) {
    case ChangeReason::captured:
      return "captured";
    case ChangeReason::copied:
      return "copied";
    case ChangeReason::pinned:
      return "pinned";
    case ChangeReason::removed:
      return "removed";
    case ChangeReason::cleared:
      return "cleared";
    case ChangeReason::pruned:
      return "pruned";
  }
  return "changed";
}

fs::path thumbnail_for(const fs::path& picture) {
  fs::path out = picture;
  if (picture.has_extension()) {
    out.replace_extension("thumb.png");
  } else {
    out += ".thumb.png";
  }
  return out;
}

namespace {

const char* kind_word(EntryKind kind) {
  switch (kind) {
    case EntryKind::text:
      return "text";
    case EntryKind::image:
      return "image";
    case EntryKind::files:
      return "files";
  }
  return "text";
}

EntryKind kind_from_word(std::string_view word) {
  if (word == "image") return EntryKind::image;
  if (word == "files") return EntryKind::files;
  return EntryKind::text;
}

std::string files_json(const std::vector<FileItem>& files) {
  auto out = nlohmann::json::array();
  for (const auto& f : files)
    out.push_back({{"path", f.path}, {"size", f.size}, {"is_dir", f.is_dir}});
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<FileItem> files_from_json(const std::optional<std::string>& text) {
  std::vector<FileItem> out;
  if (!text) return out;
  auto files = nlohmann::json::parse(*text, nullptr, false);
  if (!files.is_array()) return out;
  for (const auto& f : files) {
    if (!f.is_object()) continue;
    out.push_back({f.value("path", std::string()), f.value("size", std::int64_t{0}),
                   f.value("is_dir", false)});
  }
  return out;
}

std::string joined_paths(const std::vector<FileItem>& files) {
  std::string out;
  for (const auto& f : files) {
    if (!out.empty()) out += '\n';
    out += f.path;
  }
  return out;
}

// Columns read by every entry query, in this order. A list reads a long text's first characters
// and a long file list's first files, never the whole values. A whole entry also says whether
// its text is in a file, and how long that file is.
constexpr const char* kColumns =
    "e.id, e.kind, e.text, e.image_name, e.width, e.height, e.files, e.source_app, e.created_at, "
    "e.pinned, e.seq, e.file_count, (SELECT bytes FROM text_files WHERE entry_id = e.id)";
constexpr int kTextFileColumn = 12;
constexpr const char* kListColumns =
    "e.id, e.kind, substr(coalesce(e.preview, e.text), 1, ?1), e.image_name, e.width, e.height, "
    "coalesce(e.files_preview, e.files), e.source_app, e.created_at, e.pinned, e.seq, "
    "e.file_count";

// The first `chars` characters of a UTF-8 text when it is longer, else nothing.
std::optional<std::string> text_preview(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size(); ++n) {
    if (n == chars) return std::string(text.substr(0, at));
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::nullopt;
}

// The first files of a list longer than a list answer shows, else nothing.
std::optional<std::string> files_preview(const std::vector<FileItem>& files) {
  if (files.size() <= kPreviewFiles) return std::nullopt;
  return files_json(std::vector<FileItem>(files.begin(), files.begin() + kPreviewFiles));
}

// An image id parsed from a picture or thumbnail file name: "42.png", "42.thumb.png".
std::optional<std::int64_t> id_of_picture_file(std::string_view name) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (ec != std::errc() || end == name.data()) return std::nullopt;
  return id;
}

}  // namespace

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

// Hands back at most 1,024 pages (4 MiB); answers whether free pages remain that a next call
// can hand back.
bool reclaim_some_space(sqlite3* db) noexcept {
  const auto before = free_pages(db);
  if (before == 0) return false;
  sqlite3_exec(db, "PRAGMA incremental_vacuum(1024)", nullptr, nullptr, nullptr);
  const auto after = free_pages(db);
  return after > 0 && after < before;
}

struct Store::Impl {
  sql::DbPtr db;
  TextIndex text_index;
  std::int64_t next_seq = 1;
  // Unpinned entries, known between captures so that a capture needs no count over the whole
  // history; any other change forgets it and the next capture counts again.
  std::optional<std::int64_t> unpinned;
  // Whether any long text is stored, known until an entry goes: most histories hold none, and
  // then a search asks nothing of the chunk index.
  std::optional<bool> any_long_text;
  sql::Stmt find_by_hash, insert, set_image, bump, save_seq, count_unpinned, oldest_unpinned,
      delete_one, get_one, newest_one, set_pin, image_of, unpinned_images, delete_unpinned,
      all_images, add_text_file, unpinned_text_files, all_text_files;

  // List statements by their text: a handful of shapes (filter, index or not, short words),
  // each prepared once instead of at every keystroke of a search.
  std::unordered_map<std::string, sql::Stmt> list_statements;

  std::int64_t take_seq() { return next_seq++; }

  Status prepare_all() {
    struct Entry {
      sql::Stmt* target;
      const char* text;
    };
    const std::string get_sql = fmt::format("SELECT {} FROM entries e WHERE e.id = ?1", kColumns);
    const std::string newest_sql =
        fmt::format("SELECT {} FROM entries e ORDER BY e.order_key DESC LIMIT 1", kColumns);
    const Entry list[] = {
        {&find_by_hash, "SELECT id, pinned FROM entries WHERE kind = ?1 AND content_hash = ?2"},
        {&insert,
         "INSERT INTO entries(kind, text, width, height, files, source_app, created_at, pinned, "
         "seq, paths, content_hash, order_key, preview, files_preview, file_count) VALUES (?1, ?2, "
         "?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?10, ?8, ?11, ?12, ?13)"},
        {&set_image, "UPDATE entries SET image_name = ?2 WHERE id = ?1"},
        {&bump,
         "UPDATE entries SET seq = ?2, order_key = ?2 + pinned * ?3, created_at = ?4, "
         "source_app = coalesce(?5, source_app), files = coalesce(?6, files), "
         "files_preview = CASE WHEN ?6 IS NULL THEN files_preview ELSE ?7 END WHERE id = ?1"},
        {&save_seq, "INSERT OR REPLACE INTO meta(key, value) VALUES ('next_seq', ?1)"},
        {&count_unpinned, "SELECT count(*) FROM entries WHERE order_key < ?1"},
        {&oldest_unpinned,
         "SELECT id, image_name, EXISTS (SELECT 1 FROM text_files t WHERE t.entry_id = entries.id) "
         "FROM entries WHERE order_key < ?1 ORDER BY order_key ASC LIMIT ?2"},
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
    for (const auto& e : list) {
      auto st = sql::Stmt::prepare(db.get(), e.text);
      if (!st) return fail(fmt::format("cannot prepare a history query: {}", st.error()));
      *e.target = std::move(*st);
    }
    return {};
  }
};

Store::Store(StoreConfig config) : config_(std::move(config)), impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<Store>> Store::open(StoreConfig config) {
  std::error_code ec;
  // The history holds passwords: its folders are owner-only and so is every file in them,
  // whatever the umask, including files an older version left readable.
  if (auto s = infra::ensure_private_dir(config.database.parent_path()); !s) return fail(s.error());
  if (auto s = infra::ensure_private_dir(config.images_dir); !s) return fail(s.error());
  if (auto s = infra::ensure_private_dir(config.database.parent_path() / "texts"); !s) {
    return fail(s.error());
  }
  if (auto s = create_owner_only(config.database); !s) return fail(s.error());

  std::unique_ptr<Store> store(new Store(std::move(config)));
  auto& impl = *store->impl_;
  auto db = sql::open(store->config_.database);
  if (!db) return fail(db.error());
  impl.db = std::move(*db);
  sqlite3* raw = impl.db.get();
  sqlite3_busy_timeout(raw, 5000);
  // WAL keeps readers and the writer apart; FULL syncs the log at every commit so that a copy
  // the daemon has announced survives a power cut, not only a crash of the daemon.
  // Reads go through a memory map: a search of a long history visits a few hundred rows spread
  // over the whole file, and reading each page with its own system call cost more than the
  // search. The mapped pages are the system's file cache, not memory of the daemon's own.
  // Space freed by removals goes back to the system (incremental vacuum after each removal) and
  // the write-ahead log is cut back after checkpoints, so one huge copy leaves nothing behind
  // once it is gone. A file made before that is vacuumed once to switch it over.
  // Freed pages are not zeroed one by one (removing a 100 MB text wrote 100 MB of zeros and
  // took half a second): the worker's vacuum cuts them out of the file moments later.
  if (auto s = use_incremental_vacuum(raw); !s) {
    return fail(fmt::format("cannot set up the history database: {}", s.error()));
  }
  for (const char* pragma :
       {"PRAGMA journal_mode = WAL", "PRAGMA journal_size_limit = 67108864",
        store->config_.durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF",
        "PRAGMA foreign_keys = ON", "PRAGMA temp_store = MEMORY", "PRAGMA mmap_size = 268435456",
        "PRAGMA secure_delete = FAST"}) {
    if (auto s = sql::exec(raw, pragma); !s) {
      return fail(fmt::format("cannot set up the history database: {}", s.error()));
    }
  }
  if (register_search_functions(raw) != SQLITE_OK) {
    return fail("cannot set up the history search: " + sql::error_text(raw));
  }
  if (auto s = migrate(raw); !s) return fail(s.error());
  if (auto s = impl.prepare_all(); !s) return fail(s.error());
  auto text_index = TextIndex::prepare(raw, store->config_.database.parent_path() / "texts");
  if (!text_index) return fail(text_index.error());
  impl.text_index = std::move(*text_index);

  auto seq = sql::Stmt::prepare(raw, "SELECT value FROM meta WHERE key = 'next_seq'");
  if (!seq) return fail(seq.error());
  if (auto row = seq->step(); row && *row) impl.next_seq = seq->int64(0);

  // Pictures whose rows never committed (the daemon was killed mid-capture) are swept away.
  std::unordered_set<std::string> kept;
  if (auto s = impl.all_images.each_row([&](const sql::Stmt& row) { kept.insert(row.text(0)); });
      !s) {
    return fail(s.error());
  }
  for (const auto& item : fs::directory_iterator(store->config_.images_dir, ec)) {
    const std::string name = item.path().filename().string();
    const bool temp = name.find(".png.") != std::string::npos;
    std::string picture = name;
    if (const auto at = name.find(".thumb.png"); at != std::string::npos) {
      picture = name.substr(0, at) + ".png";
    }
    if (temp || (id_of_picture_file(name) && !kept.contains(picture))) {
      fs::remove(item.path(), ec);
    } else {
      infra::make_owner_only(item.path());
    }
  }
  if (auto s = store->sweep_text_files(); !s) return fail(s.error());
  // Indexing a text left unfinished by the last run resumes at once.
  if (store->config_.index_in_background) {
    store->worker_ = std::thread([s = store.get()] { s->run_worker(); });
    store->wake_worker();
  }
  return store;
}

Store::~Store() {
  if (worker_.joinable()) {
    {
      std::lock_guard lock(worker_mutex_);
      stopping_ = true;
    }
    worker_wake_.notify_all();
    worker_.join();
  }
}

std::unique_lock<std::mutex> Store::serve() {
  last_served_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                     std::memory_order_relaxed);
  return std::unique_lock(mutex_);
}

bool Store::quiet() const noexcept {
  const std::chrono::steady_clock::duration since(
      std::chrono::steady_clock::now().time_since_epoch().count() -
      last_served_.load(std::memory_order_relaxed));
  return since > kQuietAfter;
}

Result<bool> Store::index_step(std::chrono::milliseconds budget) {
  std::lock_guard lock(mutex_);
  auto& impl = *impl_;
  const auto started = std::chrono::steady_clock::now();
  sql::Transaction tx(impl.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  Result<bool> more;
  do {
    more = impl.text_index.step();
    if (!more) return fail(more.error());
  } while (*more && std::chrono::steady_clock::now() - started < budget);
  if (auto s = tx.commit(); !s) return fail(s.error());
  if (*more) return true;
  // Pages freed by removals go back to the system once nothing else is queued, a few
  // megabytes at a time: a removed 100 MB text frees thousands of pages.
  return reclaim_some_space(impl.db.get());
}

// With a worker the pages of removed entries are handed back there, so that a removal or the
// capture that pruned is answered at once; without one (tests), here and now.
void Store::space_freed() {
  impl_->any_long_text.reset();
  if (worker_.joinable()) {
    wake_worker();
  } else {
    reclaim_space(impl_->db.get());
  }
}

void Store::wake_worker() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(worker_mutex_);
    woken_ = true;
    idle_ = false;
  }
  worker_wake_.notify_all();
}

Status Store::wait_for_search_index() {
  if (!worker_.joinable()) {
    for (;;) {
      auto more = index_step();
      if (!more) return fail(more.error());
      if (!*more) return {};
    }
  }
  std::unique_lock lock(worker_mutex_);
  worker_idle_.wait(lock, [&] { return idle_ || stopping_; });
  if (worker_error_) return fail(*worker_error_);
  return {};
}

// While the store serves requests, slices of indexing of one chunk each, each followed by a
// pause twice as long as the slice: two thirds of the database's time stay free for captures,
// lists and searches while a huge text is indexed. Once nothing has asked for a moment, many
// chunks per transaction and no pause: a 100 MB text took minutes the other way, mostly
// pausing. A request that comes then waits for one batch at most, and the batches after it are
// back to slices with pauses.
void Store::run_worker() {
  std::unique_lock lock(worker_mutex_);
  for (;;) {
    worker_wake_.wait(lock, [&] { return stopping_ || woken_; });
    if (stopping_) return;
    woken_ = false;
    worker_error_.reset();
    for (;;) {
      const auto doomed = std::exchange(doomed_files_, {});
      lock.unlock();
      std::error_code ec;
      for (const auto& file : doomed) fs::remove(file, ec);
      const auto started = std::chrono::steady_clock::now();
      const bool alone = quiet();
      auto more = index_step(alone ? kQuietBatch : std::chrono::milliseconds(0));
      const auto took = std::chrono::steady_clock::now() - started;
      lock.lock();
      if (!more) {
        infra::log_error("rs", fmt::format("cannot index a long text: {}", more.error()));
        worker_error_ = more.error();
        break;
      }
      if (!*more || stopping_) break;
      // A request that came during the batch is let in before anything more is done.
      if (alone && quiet()) continue;
      worker_wake_.wait_for(
          lock,
          std::max<std::chrono::steady_clock::duration>(2 * took, std::chrono::milliseconds(1)),
          [&] { return stopping_; });
      if (stopping_) return;
    }
    if (!woken_) {
      idle_ = true;
      worker_idle_.notify_all();
    }
  }
}

fs::path Store::picture_path(std::int64_t id) const {
  return config_.images_dir / fmt::format("{}.png", id);
}

fs::path Store::thumbnail_path(std::int64_t id) const {
  return thumbnail_for(picture_path(id));
}

fs::path Store::text_path(std::int64_t id) const {
  return text_file_path(config_.database.parent_path() / "texts", id);
}

// Unlinking a 100 MB file took 70 ms here: the worker does it, outside the store's lock, so
// that the removal is answered and lists go on. Files a stop leaves behind have no row and are
// swept at the next start.
void Store::remove_text_files(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  std::error_code ec;
  if (!worker_.joinable()) {
    for (auto id : ids) fs::remove(text_path(id), ec);
    return;
  }
  {
    std::lock_guard lock(worker_mutex_);
    for (auto id : ids) doomed_files_.push_back(text_path(id));
  }
  wake_worker();
}

// After any stop, files and rows agree again: a file whose entry never committed (or whose
// removal committed before the file went) is deleted; an entry whose file is missing or of
// another size is removed with a line in the log, since its text can no longer be given whole.
Status Store::sweep_text_files() {
  auto& impl = *impl_;
  std::unordered_map<std::int64_t, std::int64_t> expected;
  if (auto s = impl.all_text_files.each_row(
          [&](const sql::Stmt& row) { expected.emplace(row.int64(0), row.int64(1)); });
      !s) {
    return fail(s.error());
  }
  std::unordered_set<std::int64_t> sound;
  std::error_code ec;
  const fs::path dir = config_.database.parent_path() / "texts";
  fs::directory_iterator files(dir, ec);
  if (ec) {
    // Unreadable is not missing: no entry goes for it (reading one fails until it is fixed).
    infra::log_error(
        "rs", fmt::format("cannot check the stored texts in {}: {}", dir.string(), ec.message()));
    return {};
  }
  for (const auto& item : files) {
    const auto id = id_of_text_file(item.path().filename().string());
    const auto found = id ? expected.find(*id) : expected.end();
    std::error_code size_ec;
    if (found != expected.end() && fs::is_regular_file(item.symlink_status(size_ec)) &&
        fs::file_size(item.path(), size_ec) == static_cast<std::uintmax_t>(found->second) &&
        !size_ec) {
      sound.insert(*id);
      infra::make_owner_only(item.path());
    } else {
      fs::remove(item.path(), ec);
    }
  }
  std::vector<std::int64_t> lost;
  for (const auto& [id, bytes] : expected) {
    if (!sound.contains(id)) lost.push_back(id);
  }
  if (lost.empty()) return {};
  sql::Transaction tx(impl.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  for (auto id : lost) {
    if (auto s = impl.delete_one.bind(1, id).run(); !s) return fail(s.error());
  }
  if (auto s = tx.commit(); !s) return fail(s.error());
  for (auto id : lost) {
    infra::log_error("rs", fmt::format("entry {} is removed from the history: its text file {} is "
                                       "missing or damaged",
                                       id, text_path(id).string()));
  }
  impl.unpinned.reset();
  impl.any_long_text.reset();
  return {};
}

namespace {

void remove_pictures(const fs::path& dir, const std::vector<std::string>& names) {
  std::error_code ec;
  for (const auto& name : names) {
    fs::remove(dir / name, ec);
    fs::remove(thumbnail_for(dir / name), ec);
  }
}

// Files written for a change that has not committed; removed unless it does.
struct Uncommitted {
  std::vector<fs::path> files;
  bool committed = false;
  Uncommitted() = default;
  Uncommitted(const Uncommitted&) = delete;
  Uncommitted& operator=(const Uncommitted&) = delete;
  ~Uncommitted() {
    if (committed) return;
    std::error_code ec;
    for (const auto& f : files) fs::remove(f, ec);
  }
};

StoredEntry read_entry(const sql::Stmt& st, const fs::path& images_dir) {
  StoredEntry e;
  e.id = st.int64(0);
  e.kind = kind_from_word(st.text(1));
  e.text = st.opt_text(2);
  if (auto name = st.opt_text(3)) e.image_path = (images_dir / *name).string();
  e.width = st.opt_int64(4);
  e.height = st.opt_int64(5);
  e.files = files_from_json(st.opt_text(6));
  e.source_app = st.opt_text(7);
  e.created_at = st.int64(8);
  e.pinned = st.int64(9) != 0;
  e.seq = st.int64(10);
  e.file_count = st.opt_int64(11);
  return e;
}

}  // namespace

Result<AddOutcome> Store::add(const NewEntry& entry, std::int64_t now) {
  auto& impl = *impl_;
  std::string hash;
  std::optional<std::string> files, paths, preview, first_files;
  std::optional<std::int64_t> file_count;
  std::optional<PictureSize> size;
  switch (entry.kind) {
    case EntryKind::text:
      hash = tagged('t', hash_text(entry.text));
      preview = text_preview(entry.text, kPreviewChars);
      break;
    case EntryKind::image:
      size = png_size(entry.png);
      if (!size) return fail("the copied picture is not a PNG");
      hash = tagged('i', hash_bytes(entry.png));
      break;
    case EntryKind::files: {
      std::vector<std::string> list;
      for (const auto& f : entry.files) list.push_back(f.path);
      hash = tagged('f', hash_paths(list));
      files = files_json(entry.files);
      paths = joined_paths(entry.files);
      first_files = files_preview(entry.files);
      file_count = static_cast<std::int64_t>(entry.files.size());
      break;
    }
  }

  const bool in_file = entry.kind == EntryKind::text && entry.text.size() > config_.text_file_bytes;

  // The hash and previews above need no lock: lists and searches go on while a huge copy is
  // hashed.
  const auto lock = serve();
  sql::Transaction tx(impl.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  AddOutcome out;
  auto found = impl.find_by_hash.bind(1, kind_word(entry.kind)).bind(2, hash).step();
  if (!found) return fail(found.error());
  const std::optional<std::int64_t> existing =
      *found ? std::optional(impl.find_by_hash.int64(0)) : std::nullopt;
  impl.find_by_hash.reset();

  const std::int64_t seq = impl.take_seq();
  std::optional<fs::path> written;
  Uncommitted files_written;
  if (existing) {
    out.id = *existing;
    out.existed = true;
    if (auto s = impl.bump.bind(1, *existing)
                     .bind(2, seq)
                     .bind(3, kPinnedOrderBase)
                     .bind(4, now)
                     .bind(5, entry.source_app)
                     .bind(6, files)
                     .bind(7, first_files)
                     .run();
        !s) {
      return fail(s.error());
    }
  } else {
    impl.insert.bind(1, kind_word(entry.kind));
    // The text is bound where it lies: a 100 MB copy is not copied once more on its way in.
    if (entry.kind == EntryKind::text && !in_file) {
      impl.insert.bind_static(2, entry.text);
    } else {
      impl.insert.bind_null(2);
    }
    if (size) {
      impl.insert.bind(3, size->width).bind(4, size->height);
    }
    if (file_count) impl.insert.bind(13, *file_count);
    if (auto s = impl.insert.bind(5, files)
                     .bind(6, entry.source_app)
                     .bind(7, now)
                     .bind(8, seq)
                     .bind(9, paths)
                     .bind(10, hash)
                     .bind(11, preview)
                     .bind(12, first_files)
                     .run();
        !s) {
      return fail(s.error());
    }
    out.id = sqlite3_last_insert_rowid(impl.db.get());
    if (in_file) {
      // Written and synced before the row commits: an announced copy is on disk, and a file
      // whose row never committed is swept at the next start.
      const fs::path file = text_path(out.id);
      files_written.files.push_back(file);
      if (auto s = write_text_file(file, entry.text); !s) return fail(s.error());
      if (auto s = impl.add_text_file.bind(1, out.id)
                       .bind(2, static_cast<std::int64_t>(entry.text.size()))
                       .run();
          !s) {
        return fail(s.error());
      }
    }
    if (preview) {
      // Its first characters are searchable now; the rest follows on the worker.
      if (auto s = impl.text_index.enqueue(out.id, entry.text.size(), preview->size()); !s) {
        return fail(s.error());
      }
      out.indexing = true;
      impl.any_long_text = true;
    }
    if (entry.kind == EntryKind::image) {
      const fs::path picture = picture_path(out.id);
      files_written.files.push_back(picture);
      if (auto s = write_file_atomic(picture, entry.png); !s) return fail(s.error());
      written = picture;
      if (auto s = impl.set_image.bind(1, out.id).bind(2, picture.filename().string()).run(); !s) {
        return fail(s.error());
      }
    }
  }
  if (auto s = impl.save_seq.bind(1, impl.next_seq).run(); !s) return fail(s.error());

  // Keep at most history_limit unpinned entries.
  std::vector<std::string> gone_pictures;
  std::vector<std::int64_t> gone_texts;
  if (!impl.unpinned) {
    auto counted = impl.count_unpinned.bind(1, kPinnedOrderBase).step();
    if (!counted) return fail(counted.error());
    impl.unpinned = impl.count_unpinned.int64(0);
    impl.count_unpinned.reset();
  } else if (!existing) {
    ++*impl.unpinned;
  }
  // From here on any failure leaves the count unknown.
  const std::int64_t counted_before = *impl.unpinned;
  impl.unpinned.reset();
  const auto unpinned = static_cast<std::size_t>(counted_before);
  if (unpinned > config_.history_limit) {
    std::vector<std::int64_t> ids;
    impl.oldest_unpinned.bind(1, kPinnedOrderBase)
        .bind(2, static_cast<std::int64_t>(unpinned - config_.history_limit));
    if (auto s = impl.oldest_unpinned.each_row([&](const sql::Stmt& row) {
          ids.push_back(row.int64(0));
          if (auto name = row.opt_text(1)) gone_pictures.push_back(*name);
          if (row.int64(2) != 0) gone_texts.push_back(ids.back());
        });
        !s) {
      return fail(s.error());
    }
    for (auto id : ids) {
      if (auto s = impl.delete_one.bind(1, id).run(); !s) return fail(s.error());
    }
    out.pruned = !ids.empty();
  }
  if (auto s = tx.commit(); !s) return fail(s.error());
  files_written.committed = true;
  impl.unpinned = unpinned > config_.history_limit
                      ? static_cast<std::int64_t>(config_.history_limit)
                      : counted_before;
  remove_pictures(config_.images_dir, gone_pictures);
  remove_text_files(gone_texts);
  if (out.pruned) space_freed();
  if (out.indexing) wake_worker();
  out.new_picture = written;
  return out;
}

namespace {

std::int64_t order_key_of(const StoredEntry& e) {
  return e.seq + (e.pinned ? kPinnedOrderBase : 0);
}

}  // namespace

Result<std::vector<StoredEntry>> Store::run_list(const std::string& text,
                                                 const std::vector<ListBinding>& bindings) {
  auto& cache = impl_->list_statements;
  auto found = cache.find(text);
  if (found == cache.end()) {
    auto prepared = sql::Stmt::prepare(impl_->db.get(), text);
    if (!prepared) return fail(prepared.error());
    // Many short words make many shapes; a bounded cache never grows with them.
    if (cache.size() >= 32) cache.clear();
    found = cache.emplace(text, std::move(*prepared)).first;
  }
  sql::Stmt& st = found->second;
  for (const auto& [i, v] : bindings) {
    if (const auto* number = std::get_if<std::int64_t>(&v)) {
      st.bind(i, *number);
    } else {
      st.bind(i, std::string_view(std::get<std::string>(v)));
    }
  }
  std::vector<StoredEntry> out;
  for (;;) {
    auto more = st.step();
    if (!more) {
      st.reset();
      return fail(more.error());
    }
    if (!*more) break;
    out.push_back(read_entry(st, config_.images_dir));
  }
  st.reset();
  return out;
}

Result<std::vector<StoredEntry>> Store::list(const ListQuery& query) {
  const SearchPlan plan = plan_search(query.query);
  const auto limit = static_cast<std::int64_t>(query.limit.value_or(config_.list_limit));
  const auto chars = static_cast<std::int64_t>(std::min(config_.list_text_chars, kPreviewChars));
  // Fixed text pieces only; every value is a bound parameter.
  std::string filter;
  std::vector<ListBinding> common{{1, chars}};
  int next = 2;
  bool long_texts_match = true;  // whether long texts can pass the filter at all
  switch (query.filter) {
    case ListFilter::all:
      break;
    case ListFilter::pinned:
      filter += fmt::format(" AND e.order_key >= ?{}", next);
      common.emplace_back(next++, kPinnedOrderBase);
      break;
    case ListFilter::text:
    case ListFilter::images:
    case ListFilter::files:
      filter += fmt::format(" AND e.kind = ?{}", next);
      common.emplace_back(next++, query.filter == ListFilter::text     ? "text"
                                  : query.filter == ListFilter::images ? "image"
                                                                       : "files");
      long_texts_match = query.filter == ListFilter::text;
      break;
  }

  // Every entry by its indexed text: the whole of a short text, the preview of a long one.
  std::string where = filter;
  std::vector<ListBinding> bindings = common;
  int n = next;
  const bool fts = !plan.fts_match.empty();
  if (fts) {
    where += fmt::format(" AND entries_fts MATCH ?{}", n);
    bindings.emplace_back(n++, plan.fts_match);
  }
  for (const auto& word : plan.short_words) {
    where += fmt::format(" AND bw_contains(coalesce(e.preview, e.text), e.paths, ?{})", n);
    bindings.emplace_back(n++, word);
  }
  bindings.emplace_back(n, limit);
  const std::string text =
      fmt::format("SELECT {} FROM {} WHERE 1{} ORDER BY {} DESC LIMIT ?{}", kListColumns,
                  fts ? "entries_fts f JOIN entries e ON e.order_key = f.rowid" : "entries e",
                  where, fts ? "f.rowid" : "e.order_key", n);

  const auto lock = serve();
  auto out = run_list(text, bindings);
  if (!out || plan.empty() || !long_texts_match) return out;
  if (!impl_->any_long_text) {
    auto any = sql::Stmt::prepare(impl_->db.get(), "SELECT EXISTS (SELECT 1 FROM long_texts)");
    if (!any) return fail(any.error());
    auto row = any->step();
    if (!row) return fail(row.error());
    impl_->any_long_text = *row && any->int64(0) != 0;
  }
  if (!*impl_->any_long_text) return out;

  // Long texts whose rest holds a word that their preview lacks: each word must be in the
  // preview or in a chunk of the rest (the chunks overlap, so a word across a boundary is in
  // one of them). Few entries are long, so this query is small whatever the history holds;
  // CROSS JOIN keeps them the outer loop (the planner otherwise walks every entry in order and
  // asks the chunk index once per entry).
  where = filter;
  bindings = common;
  n = next;
  for (const auto& word : plan.words) {
    where += fmt::format(" AND (bw_contains(e.preview, NULL, ?{}) OR ", n);
    bindings.emplace_back(n++, word.folded);
    if (word.quoted.empty()) {
      where += fmt::format(
          "EXISTS (SELECT 1 FROM text_grams g WHERE g.gram = ?{} AND g.entry_id = e.id))", n - 1);
    } else {
      where += fmt::format(
          "EXISTS (SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?{} AND rowid BETWEEN "
          "(e.id << {}) AND (e.id << {}) + {}))",
          n, kChunkIdBits, kChunkIdBits, (std::int64_t{1} << kChunkIdBits) - 1);
      bindings.emplace_back(n++, word.quoted);
    }
  }
  bindings.emplace_back(n, limit);
  const std::string long_text = fmt::format(
      "SELECT {} FROM long_texts l CROSS JOIN entries e ON e.id = l.entry_id WHERE 1{} "
      "ORDER BY e.order_key DESC LIMIT ?{}",
      kListColumns, where, n);
  auto more = run_list(long_text, bindings);
  if (!more) return fail(more.error());
  if (more->empty()) return out;
  std::unordered_set<std::int64_t> listed;
  for (const auto& e : *out) listed.insert(e.id);
  for (auto& e : *more) {
    if (!listed.contains(e.id)) out->push_back(std::move(e));
  }
  std::stable_sort(out->begin(), out->end(), [](const StoredEntry& a, const StoredEntry& b) {
    return order_key_of(a) > order_key_of(b);
  });
  if (out->size() > static_cast<std::size_t>(limit)) out->resize(static_cast<std::size_t>(limit));
  return out;
}

Result<std::optional<StoredEntry>> Store::read_one(sql::Stmt& st, std::optional<std::int64_t> id) {
  std::optional<StoredEntry> out;
  std::optional<std::int64_t> file_bytes;
  {
    const auto lock = serve();
    if (id) st.bind(1, *id);
    auto row = st.step();
    if (!row) {
      st.reset();
      return fail(row.error());
    }
    if (*row) {
      out = read_entry(st, config_.images_dir);
      file_bytes = st.opt_int64(kTextFileColumn);
    }
    st.reset();
  }
  if (!out || !file_bytes) return out;
  // A text file is read outside the lock, so lists and searches go on meanwhile. Ids are never
  // handed out twice: the file is this entry's, or gone with it.
  auto text = read_text_file(text_path(out->id), *file_bytes);
  if (!text) {
    std::lock_guard lock(mutex_);
    auto still = impl_->image_of.bind(1, out->id).step();
    impl_->image_of.reset();
    if (still && !*still) return std::nullopt;  // removed meanwhile
    return fail(text.error());
  }
  out->text = std::move(*text);
  return out;
}

Result<std::optional<StoredEntry>> Store::get(std::int64_t id) {
  return read_one(impl_->get_one, id);
}

Result<std::optional<StoredEntry>> Store::newest() {
  return read_one(impl_->newest_one, std::nullopt);
}

Result<bool> Store::touch(std::int64_t id, std::int64_t now) {
  const auto lock = serve();
  auto& impl = *impl_;
  impl.unpinned.reset();
  sql::Transaction tx(impl.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  const std::int64_t seq = impl.take_seq();
  if (auto s = impl.bump.bind(1, id).bind(2, seq).bind(3, kPinnedOrderBase).bind(4, now).run();
      !s) {
    return fail(s.error());
  }
  if (sqlite3_changes(impl.db.get()) == 0) return false;
  if (auto s = impl.save_seq.bind(1, impl.next_seq).run(); !s) return fail(s.error());
  if (auto s = tx.commit(); !s) return fail(s.error());
  return true;
}

Result<bool> Store::set_pinned(std::int64_t id, bool pinned) {
  const auto lock = serve();
  auto& impl = *impl_;
  impl.unpinned.reset();
  if (auto s = impl.set_pin.bind(1, id).bind(2, pinned).bind(3, kPinnedOrderBase).run(); !s) {
    return fail(s.error());
  }
  return sqlite3_changes(impl.db.get()) > 0;
}

Result<bool> Store::remove(std::int64_t id) {
  const auto lock = serve();
  auto& impl = *impl_;
  impl.unpinned.reset();
  sql::Transaction tx(impl.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  auto row = impl.image_of.bind(1, id).step();
  if (!row) return fail(row.error());
  std::vector<std::string> pictures;
  std::vector<std::int64_t> texts;
  const bool found = *row;
  if (found) {
    if (auto name = impl.image_of.opt_text(0)) pictures.push_back(*name);
    if (impl.image_of.int64(1) != 0) texts.push_back(id);
  }
  impl.image_of.reset();
  if (!found) return false;
  if (auto s = impl.delete_one.bind(1, id).run(); !s) return fail(s.error());
  if (auto s = tx.commit(); !s) return fail(s.error());
  remove_pictures(config_.images_dir, pictures);
  remove_text_files(texts);
  space_freed();
  return true;
}

Result<std::size_t> Store::clear() {
  const auto lock = serve();
  auto& impl = *impl_;
  impl.unpinned.reset();
  sql::Transaction tx(impl.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  std::vector<std::string> pictures;
  impl.unpinned_images.bind(1, kPinnedOrderBase);
  if (auto s = impl.unpinned_images.each_row(
          [&](const sql::Stmt& row) { pictures.push_back(row.text(0)); });
      !s) {
    return fail(s.error());
  }
  std::vector<std::int64_t> texts;
  impl.unpinned_text_files.bind(1, kPinnedOrderBase);
  if (auto s = impl.unpinned_text_files.each_row(
          [&](const sql::Stmt& row) { texts.push_back(row.int64(0)); });
      !s) {
    return fail(s.error());
  }
  if (auto s = impl.delete_unpinned.bind(1, kPinnedOrderBase).run(); !s) return fail(s.error());
  const auto removed = static_cast<std::size_t>(sqlite3_changes(impl.db.get()));
  if (auto s = tx.commit(); !s) return fail(s.error());
  remove_pictures(config_.images_dir, pictures);
  remove_text_files(texts);
  if (removed > 0) space_freed();
  return removed;
}

Result<std::vector<fs::path>> Store::pictures_without_thumbnail() {
  std::lock_guard lock(mutex_);
  auto& st = impl_->all_images;
  std::vector<fs::path> out;
  for (;;) {
    auto more = st.step();
    if (!more) {
      st.reset();
      return fail(more.error());
    }
    if (!*more) break;
    fs::path picture = config_.images_dir / st.text(0);
    std::error_code ec;
    if (!fs::exists(thumbnail_for(picture), ec) && fs::exists(picture, ec)) out.push_back(picture);
  }
  st.reset();
  return out;
}

Status Store::compact_search_index(int pages) {
  std::lock_guard lock(mutex_);
  auto st = sql::Stmt::prepare(
      impl_->db.get(), pages > 0 ? "INSERT INTO entries_fts(entries_fts, rank) VALUES ('merge', ?1)"
                                 : "INSERT INTO entries_fts(entries_fts) VALUES ('optimize')");
  if (!st) return fail(st.error());
  // A positive count merges only levels that hold enough segments. The negative form, which
  // merges whatever is there, leaves an index that the deletes of pruning then corrupt (SQLite
  // 3.40: "database disk image is malformed" from about the thousandth capture on).
  if (pages > 0) st->bind(1, pages);
  return st->run();
}

void Store::checkpoint() noexcept {
  std::lock_guard lock(mutex_);
  sqlite3_wal_checkpoint_v2(impl_->db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

}  // namespace bw::daemon
