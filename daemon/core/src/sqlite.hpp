// Thin RAII owners for SQLite handles; every value goes through a bound parameter.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::daemon::sql {

struct DbClose {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using DbPtr = std::unique_ptr<sqlite3, DbClose>;

// One prepared statement; reset and cleared before each use so it can be kept and reused.
class Stmt {
 public:
  Stmt() = default;
  static Result<Stmt> prepare(sqlite3* db, std::string_view sql);

  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, bool value) {
    return bind(index, static_cast<std::int64_t>(value ? 1 : 0));
  }
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const std::optional<std::string>& value);
  // Binds without a copy: the text must stay unchanged until the statement is reset. For texts
  // of any size that the caller holds anyway (a 100 MB copy is not copied again).
  Stmt& bind_static(int index, std::string_view value);
  Stmt& bind_null(int index);

  // One step: true while a row is ready, false when done; a failure carries SQLite's text and
  // leaves the statement reset, ready for its next use.
  Result<bool> step();
  // Steps to the end of a statement that returns no rows.
  Status run();
  // Steps through every row, calling on_row(*this) at each, and resets after the last.
  template <class OnRow>
  Status each_row(OnRow&& on_row) {
    for (;;) {
      auto more = step();
      if (!more) return fail(more.error());
      if (!*more) break;
      on_row(*this);
    }
    reset();
    return {};
  }
  void reset() noexcept;

  std::int64_t int64(int col) const { return sqlite3_column_int64(st_.get(), col); }
  bool is_null(int col) const { return sqlite3_column_type(st_.get(), col) == SQLITE_NULL; }
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;

  sqlite3_stmt* get() const noexcept { return st_.get(); }

 private:
  void ready_to_bind() noexcept;
  std::unique_ptr<sqlite3_stmt, StmtFinalize> st_;
  sqlite3* db_ = nullptr;
};

Result<DbPtr> open(const std::filesystem::path& file);
Status exec(sqlite3* db, const char* sql);
std::string error_text(sqlite3* db);

// BEGIN IMMEDIATE ... COMMIT, rolled back when it leaves scope uncommitted.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  Status begin();
  Status commit();

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace bw::daemon::sql
