// Lists and searches: pinned first, then newest first, every value a bound parameter.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <variant>

#include "schema.hpp"
#include "search.hpp"
#include "store_rows.hpp"
#include "store_state.hpp"

namespace bw::daemon {
namespace {

using Binding = std::pair<int, std::variant<std::int64_t, std::string>>;

struct ListSql {
  std::string text;
  std::vector<Binding> bindings;
};

// The filter's condition, in fixed text pieces. Parameter 1 is how many characters of a text
// a list reads; the filter's own values follow it.
struct FilterSql {
  std::string where;
  std::vector<Binding> bindings;
  int next = 2;                  // the next free parameter
  bool long_texts_match = true;  // whether long texts can pass the filter at all
};

FilterSql filter_sql(ListFilter filter, std::int64_t chars) {
  FilterSql out;
  out.bindings.emplace_back(1, chars);
  const auto kind = [&](EntryKind k) {
    out.where += fmt::format(" AND e.kind = ?{}", out.next);
    out.bindings.emplace_back(out.next++, std::string(protocol::kind_name(k)));
    out.long_texts_match = k == EntryKind::Text;
  };
  switch (filter) {
    case ListFilter::all:
      break;
    case ListFilter::pinned:
      out.where += fmt::format(" AND e.order_key >= ?{}", out.next);
      out.bindings.emplace_back(out.next++, kPinnedOrderBase);
      break;
    case ListFilter::text:
      kind(EntryKind::Text);
      break;
    case ListFilter::images:
      kind(EntryKind::Image);
      break;
    case ListFilter::files:
      kind(EntryKind::Files);
      break;
  }
  return out;
}

// Every entry by its indexed text: the whole of a short text, the preview of a long one.
ListSql by_indexed_text(const FilterSql& filter, const SearchPlan& plan, std::int64_t limit) {
  std::string where = filter.where;
  ListSql out{{}, filter.bindings};
  int n = filter.next;
  const bool fts = !plan.fts_match.empty();
  if (fts) {
    where += fmt::format(" AND entries_fts MATCH ?{}", n);
    out.bindings.emplace_back(n++, plan.fts_match);
  }
  for (const auto& word : plan.short_words) {
    where += fmt::format(" AND bw_contains(coalesce(e.preview, e.text), e.paths, ?{})", n);
    out.bindings.emplace_back(n++, word);
  }
  out.bindings.emplace_back(n, limit);
  out.text =
      fmt::format("SELECT {} FROM {} WHERE 1{} ORDER BY {} DESC LIMIT ?{}", kListColumns,
                  fts ? "entries_fts f JOIN entries e ON e.order_key = f.rowid" : "entries e",
                  where, fts ? "f.rowid" : "e.order_key", n);
  return out;
}

// Long texts whose rest holds a word that their preview lacks: each word must be in the
// preview or in a chunk of the rest (the chunks overlap, so a word across a boundary is in
// one of them). Few entries are long, so this query is small whatever the history holds;
// CROSS JOIN keeps them the outer loop (the planner otherwise walks every entry in order and
// asks the chunk index once per entry).
ListSql by_rest_of_long_texts(const FilterSql& filter, const SearchPlan& plan, std::int64_t limit) {
  std::string where = filter.where;
  ListSql out{{}, filter.bindings};
  int n = filter.next;
  for (const auto& word : plan.words) {
    where += fmt::format(" AND (bw_contains(e.preview, NULL, ?{}) OR ", n);
    out.bindings.emplace_back(n++, word.folded);
    if (word.quoted.empty()) {
      where += fmt::format(
          "EXISTS (SELECT 1 FROM text_grams g WHERE g.gram = ?{} AND g.entry_id = e.id))", n - 1);
    } else {
      where += fmt::format(
          "EXISTS (SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?{} AND rowid BETWEEN "
          "(e.id << {}) AND (e.id << {}) + {}))",
          n, kChunkIdBits, kChunkIdBits, (std::int64_t{1} << kChunkIdBits) - 1);
      out.bindings.emplace_back(n++, word.quoted);
    }
  }
  out.bindings.emplace_back(n, limit);
  out.text = fmt::format(
      "SELECT {} FROM long_texts l CROSS JOIN entries e ON e.id = l.entry_id WHERE 1{} "
      "ORDER BY e.order_key DESC LIMIT ?{}",
      kListColumns, where, n);
  return out;
}

Result<std::vector<StoredEntry>> run_list(StoreState& state, const ListSql& sql) {
  auto& cache = state.list_statements;
  auto found = cache.find(sql.text);
  if (found == cache.end()) {
    auto prepared = sql::Stmt::prepare(state.db.get(), sql.text);
    if (!prepared) return fail(prepared.error());
    // Many short words make many shapes; a bounded cache never grows with them.
    if (cache.size() >= 32) cache.clear();
    found = cache.emplace(sql.text, std::move(*prepared)).first;
  }
  sql::Stmt& st = found->second;
  for (const auto& [i, v] : sql.bindings) {
    if (const auto* number = std::get_if<std::int64_t>(&v)) {
      st.bind(i, *number);
    } else {
      st.bind(i, std::string_view(std::get<std::string>(v)));
    }
  }
  std::vector<StoredEntry> out;
  if (auto s = st.each_row(
          [&](const sql::Stmt& row) { out.push_back(read_entry(row, state.config.images_dir)); });
      !s) {
    return fail(s.error());
  }
  return out;
}

Result<bool> any_long_text(StoreState& state) {
  if (!state.any_long_text) {
    auto any = sql::Stmt::prepare(state.db.get(), "SELECT EXISTS (SELECT 1 FROM long_texts)");
    if (!any) return fail(any.error());
    auto row = any->step();
    if (!row) return fail(row.error());
    state.any_long_text = *row && any->int64(0) != 0;
  }
  return *state.any_long_text;
}

std::int64_t order_key_of(const StoredEntry& e) {
  return e.seq + (e.pinned ? kPinnedOrderBase : 0);
}

// The entries of `more` not listed yet, each in its place, and the list cut to the limit.
void merge_in_order(std::vector<StoredEntry>& out, std::vector<StoredEntry> more,
                    std::int64_t limit) {
  if (more.empty()) return;
  std::unordered_set<std::int64_t> listed;
  for (const auto& e : out) listed.insert(e.id);
  for (auto& e : more) {
    if (!listed.contains(e.id)) out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const StoredEntry& a, const StoredEntry& b) {
    return order_key_of(a) > order_key_of(b);
  });
  if (out.size() > static_cast<std::size_t>(limit)) out.resize(static_cast<std::size_t>(limit));
}

}  // namespace

Result<std::vector<StoredEntry>> Store::list(const ListQuery& query) {
  const SearchPlan plan = plan_search(query.query);
  const auto limit = static_cast<std::int64_t>(query.limit.value_or(config_.list_limit));
  const auto chars = static_cast<std::int64_t>(std::min(config_.list_text_chars, kPreviewChars));
  const FilterSql filter = filter_sql(query.filter, chars);
  const ListSql indexed = by_indexed_text(filter, plan, limit);

  auto& state = *state_;
  const auto lock = state.serve();
  auto out = run_list(state, indexed);
  if (!out || plan.empty() || !filter.long_texts_match) return out;
  auto any = any_long_text(state);
  if (!any) return fail(any.error());
  if (!*any) return out;
  auto more = run_list(state, by_rest_of_long_texts(filter, plan, limit));
  if (!more) return fail(more.error());
  merge_in_order(*out, std::move(*more), limit);
  return out;
}

}  // namespace bw::daemon
