// Folding for search: the table-driven fold must give exactly what folding each character on its
// own gives, for every character and for text that is not valid UTF-8; what that is for the
// letters people type (case and diacritics gone, other scripts kept); and the substring test for
// short words finds them in either case, with or without accents.
#include "../src/search.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "../src/diacritics.hpp"

namespace bw::daemon {
namespace {

// Each character folded on its own, once GLib has made the text valid (up to a NUL).
std::string reference_fold(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p))
    out += fold_character(g_utf8_get_char(p));
  g_free(valid);
  return out;
}

TEST(SearchFold, EveryCharacterFoldsAsOnItsOwn) {
  std::string all;
  for (gunichar c = 1; c < 0x110000; ++c) {
    if (!g_unichar_validate(c)) continue;
    char one[8];
    const std::string text(one, static_cast<std::size_t>(g_unichar_to_utf8(c, one)));
    ASSERT_EQ(fold_for_search(text), reference_fold(text)) << "U+" << std::hex << c;
    all += text;
  }
  EXPECT_EQ(fold_for_search(all), reference_fold(all));
}

TEST(SearchFold, CaseAndDiacriticsGoOtherScriptsStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"Große STRASSE", "grosse strasse"},
      {"İstanbul ıi", "istanbul ii"},
      {"Café Crème BRÛLÉE", "cafe creme brulee"},
      // Decomposed: the marks fold to nothing, wherever they stand.
      {"Cafe\xCC\x81 cre\xCC\x80me I\xCC\x87 \xCC\x87"
       "a\xCC\x87\xCC\x81",
       "cafe creme i a"},
      {"ǺǻẬỹ", "aaay"},  // several marks on one letter
      {"Ørsted Łódź Đakovo Ħamrun ŦØŁ ƗɨƵ", "orsted lodz dakovo hamrun tol iiz"},
      {"Ἀθῆναι ΆΈΉΊΌΎΏ ΪΫ ΐ ς", "αθηναι αεηιουω ιυ ι σ"},
      {"ᾼ ᾳ", "αι αι"},  // the iota below becomes an iota, as case folding writes it
      {"Ёлка Йод Її Ґанок Қазақ", "елка иод іі ганок казак"},
      {"ÆŒÞÐ ﬃ", "æœþð ffi"},  // letters of their own and ligatures keep their letters
      {"한국어 日本語 क़ ئ", "한국어 日本語 क़ ئ"},  // other scripts keep their form
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fold_for_search(text), expected) << text;

  // Characters folding into several, and texts that are not strictly UTF-8 (a surrogate, an
  // overlong form, past U+10FFFF, cut short, a stray continuation byte, a NUL), fold as their
  // characters do once GLib has made them valid.
  const std::string odd[] = {"ΐ ᾂ Ǉ ﬃ",
                             "x\xFFy\xC3",
                             "Ä\xED\xA0\x80",
                             "Ä\xC0\xAF"
                             "B",
                             "Ä\xE0\x80\xAF",
                             "Ä\xF4\x90\x80\x80",
                             "Ä\xF0\x9F\x98",
                             "Ä\xBF"
                             "b",
                             std::string("Ä\0B", 4),
                             std::string("ÄABCDEFG\0HIJKLMN@[`{", 21)};
  for (const auto& text : odd) EXPECT_EQ(fold_for_search(text), reference_fold(text)) << text;
}

// The substring test for short words, as SQLite calls it: ASCII letters in either case found
// without folding, other texts folded.
TEST(SearchFold, ShortWordsAreFoundInEitherCaseAnywhere) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(register_search_functions(db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT bw_contains(?1, ?2, ?3)", -1, &st, nullptr), SQLITE_OK);
  struct Case {
    const char* text;
    const char* paths;
    const char* word;  // folded, as the search plan gives it
    bool found;
  };
  const Case cases[] = {
      {"zq", nullptr, "zq", true},
      {"ab ZQ", nullptr, "zq", true},
      {"Zx zX zQ", nullptr, "zq", true},  // both cases of the first letter met before the hit
      {"Zx zX z", nullptr, "zq", false},
      {"z", nullptr, "zq", false},
      {"", "/home/Zq", "zq", true},
      {"#1 and #2", nullptr, "#2", true},
      {"STRAẞE", nullptr, "ss", true},
      {"Große", nullptr, "ss", true},
      {"ÄÖ", nullptr, "ao", true},
      {"äx Ö", nullptr, "ao", false},
      {"A\xCC\x88o\xCC\x88", nullptr, "ao", true},  // decomposed
      {"Ørsted", nullptr, "or", true},
      {"plain ao", nullptr, "ao", true},
  };
  for (const auto& c : cases) {
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, c.text, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, c.paths, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, c.word, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0) != 0, c.found) << c.text << " / " << c.word;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
}  // namespace bw::daemon
