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

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string fold_for_search(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  // Full case folding: "ß" becomes "ss", so "STRASSE" and "straße" meet.
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  GCharPtr folded(g_utf8_casefold(valid.get(), -1));
  std::string out(folded.get());
  // "İ" folds to "i" with a combining dot above; without the dot "istanbul" finds "İstanbul",
  // as a reader who types without the Turkish letter expects.
  static constexpr std::string_view kDotAbove = "\xCC\x87";
  for (std::size_t at = out.find(kDotAbove); at != std::string::npos;
       at = out.find(kDotAbove, at)) {
    if (at > 0 && out[at - 1] == 'i') {
      out.erase(at, kDotAbove.size());
    } else {
      at += kDotAbove.size();
    }
  }
  return out;
}

namespace {

bool contains_folded(std::string_view haystack, std::string_view folded_word) {
  if (haystack.empty()) return folded_word.empty();
  // ASCII letters fold one by one: a hit among them needs no copy of the text. Only a miss in a
  // text with other letters ("ß" holds "ss") needs the whole text folded.
  if (std::search(haystack.begin(), haystack.end(), folded_word.begin(), folded_word.end(),
                  [](char a, char b) { return ascii_lower(a) == b; }) != haystack.end()) {
    return true;
  }
  if (is_ascii(haystack)) return false;
  return fold_for_search(haystack).find(folded_word) != std::string::npos;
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

// bw_fold(text): the text as the search index holds it; NULL stays NULL.
void bw_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string folded = fold_for_search(column_text(argv[0]));
  sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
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

  for (const auto& typed : words) {
    // The index holds folded text, so the word is folded the same way before it is looked up.
    const std::string w = fold_for_search(typed);
    if (g_utf8_strlen(w.c_str(), static_cast<gssize>(w.size())) >= 3) {
      // A quoted FTS5 string is matched as a substring by the trigram tokenizer; a quote inside
      // is written twice, so the typed text never becomes query syntax.
      std::string quoted = "\"";
      for (char c : w) {
        if (c == '"') quoted += '"';
        quoted += c;
      }
      quoted += '"';
      if (!plan.fts_match.empty()) plan.fts_match += " AND ";
      plan.fts_match += quoted;
      plan.words.push_back({w, std::move(quoted)});
    } else {
      plan.short_words.push_back(w);
      plan.words.push_back({w, {}});
    }
  }
  return plan;
}

int register_search_functions(sqlite3* db) {
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (const int rc = sqlite3_create_function_v2(db, "bw_contains", 3, flags, nullptr, bw_contains,
                                                nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return rc;
  }
  return sqlite3_create_function_v2(db, "bw_fold", 1, flags, nullptr, bw_fold, nullptr, nullptr,
                                    nullptr);
}

}  // namespace bw::daemon
