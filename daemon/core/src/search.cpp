// Search words: split on any Unicode white space; each word must appear somewhere in the entry.
#include "search.hpp"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "bw/infra/glib_owners.hpp"

namespace bw::daemon {
namespace {

using infra::GCharPtr;

std::string casefold(std::string_view text) {
  if (text.empty()) return {};
  GCharPtr folded(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())));
  return folded.get();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool contains_folded(std::string_view haystack, std::string_view folded_word) {
  if (haystack.empty()) return folded_word.empty();
  if (is_ascii(folded_word)) {
    // An ASCII word needs no folding of the haystack: compare ASCII letters without case.
    return std::search(haystack.begin(), haystack.end(), folded_word.begin(), folded_word.end(),
                       [](char a, char b) { return ascii_lower(a) == b; }) != haystack.end();
  }
  return casefold(haystack).find(folded_word) != std::string::npos;
}

std::string_view column_text(sqlite3_value* v) {
  const auto* p = sqlite3_value_text(v);
  if (!p) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

void bw_contains(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const std::string_view word = column_text(argv[2]);
  const bool hit =
      contains_folded(column_text(argv[0]), word) || contains_folded(column_text(argv[1]), word);
  sqlite3_result_int(ctx, hit ? 1 : 0);
}

}  // namespace

SearchPlan plan_search(std::string_view query) {
  GCharPtr valid(g_utf8_make_valid(query.data(), static_cast<gssize>(query.size())));
  const char* p = valid.get();
  SearchPlan plan;
  std::vector<std::string> words;
  std::string word;
  while (*p) {
    const gunichar c = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    if (g_unichar_isspace(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(p, static_cast<std::size_t>(next - p));
    }
    p = next;
  }
  if (!word.empty()) words.push_back(std::move(word));

  for (const auto& w : words) {
    if (g_utf8_strlen(w.c_str(), static_cast<gssize>(w.size())) >= 3) {
      // A quoted FTS5 string is matched as a substring by the trigram tokenizer; a quote inside
      // is written twice, so the typed text never becomes query syntax.
      if (!plan.fts_match.empty()) plan.fts_match += " AND ";
      plan.fts_match += '"';
      for (char c : w) {
        if (c == '"') plan.fts_match += '"';
        plan.fts_match += c;
      }
      plan.fts_match += '"';
    } else {
      plan.short_words.push_back(casefold(w));
    }
  }
  return plan;
}

int register_search_functions(sqlite3* db) {
  return sqlite3_create_function_v2(db, "bw_contains", 3,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    bw_contains, nullptr, nullptr, nullptr);
}

}  // namespace bw::daemon
