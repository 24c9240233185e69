// Turns the typed search text into what the store asks SQLite: words of three or more
// characters go to the trigram index, shorter ones to a folding substring test. Both ignore
// case and the diacritics of Latin, Greek and Cyrillic.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace bw::daemon {

struct SearchWord {
  std::string folded;  // as the index holds text
  std::string quoted;  // as an FTS5 string; empty for a word of one or two characters
};

struct SearchPlan {
  std::string fts_match;                 // empty when no word has three characters
  std::vector<std::string> short_words;  // folded words of one or two characters
  std::vector<SearchWord> words;         // every word, for the rest of long texts
  bool empty() const noexcept { return fts_match.empty() && short_words.empty(); }
};

SearchPlan plan_search(std::string_view query);

// Full Unicode case folding without diacritics (fold_character, for each character): what both
// the index and the typed words go through. The index holds text folded this way, so a change
// to it needs a schema step that folds the index again.
std::string fold_for_search(std::string_view text);

// Registers bw_contains(text, paths, folded_word) and bw_fold(text) on the connection.
int register_search_functions(sqlite3* db);

}  // namespace bw::daemon
