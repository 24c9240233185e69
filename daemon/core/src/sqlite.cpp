// SQLite handle owners and statement helpers.
#include "sqlite.hpp"

#include <fmt/format.h>

namespace bw::daemon::sql {

std::string error_text(sqlite3* db) {
  return db ? sqlite3_errmsg(db) : "out of memory";
}

Result<DbPtr> open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  DbPtr db(raw);
  if (rc != SQLITE_OK) {
    return fail(
        fmt::format("cannot open the history database {}: {}", file.string(), error_text(raw)));
  }
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

Status exec(sqlite3* db, const char* text) {
  char* message = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string out = message ? message : error_text(db);
    sqlite3_free(message);
    return fail(std::move(out));
  }
  return {};
}

Result<Stmt> Stmt::prepare(sqlite3* db, std::string_view text) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                         &raw, nullptr) != SQLITE_OK) {
    return fail(error_text(db));
  }
  Stmt st;
  st.st_.reset(raw);
  st.db_ = db;
  return st;
}

// A statement stepped since its last reset (an early return after a row, a failure) refuses new
// bindings, and its next step would run again with the old ones: bring it back to its start.
void Stmt::ready_to_bind() noexcept {
  sqlite3_reset(st_.get());
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  ready_to_bind();
  sqlite3_bind_int64(st_.get(), index, value);
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
  ready_to_bind();
  sqlite3_bind_text64(st_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::bind_static(int index, std::string_view value) {
  ready_to_bind();
  sqlite3_bind_text64(st_.get(), index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Stmt& Stmt::bind_null(int index) {
  ready_to_bind();
  sqlite3_bind_null(st_.get(), index);
  return *this;
}

Result<bool> Stmt::step() {
  const int rc = sqlite3_step(st_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Reset at once, so that the next use binds its own values instead of silently running again
  // with these (a failed statement refuses new bindings until it is reset).
  std::string message = error_text(db_);
  reset();
  return fail(std::move(message));
}

Status Stmt::run() {
  for (;;) {
    auto more = step();
    if (!more) {
      reset();
      return fail(more.error());
    }
    if (!*more) break;
  }
  reset();
  return {};
}

void Stmt::reset() noexcept {
  sqlite3_reset(st_.get());
  sqlite3_clear_bindings(st_.get());
}

std::string Stmt::text(int col) const {
  const auto* p = sqlite3_column_text(st_.get(), col);
  const int n = sqlite3_column_bytes(st_.get(), col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string();
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Transaction::begin() {
  if (auto s = exec(db_, "BEGIN IMMEDIATE"); !s) return s;
  open_ = true;
  return {};
}

Status Transaction::commit() {
  if (auto s = exec(db_, "COMMIT"); !s) return s;
  open_ = false;
  return {};
}

}  // namespace bw::daemon::sql
