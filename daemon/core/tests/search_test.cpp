// Case folding for search: the table-driven fold must give exactly what GLib's full case folding
// gives (with "İ" losing its dot), for every character and for the sequences around the dot.
#include "../src/search.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace bw::daemon {
namespace {

// GLib folding the whole text at once, as search did before the table.
std::string reference_fold(std::string_view text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  gchar* folded = g_utf8_casefold(valid, -1);
  std::string out(folded);
  g_free(folded);
  g_free(valid);
  const std::string dot = "\xCC\x87";
  for (auto at = out.find(dot); at != std::string::npos; at = out.find(dot, at)) {
    if (at > 0 && out[at - 1] == 'i') {
      out.erase(at, dot.size());
    } else {
      at += dot.size();
    }
  }
  return out;
}

TEST(SearchFold, EveryCharacterFoldsAsGLibFoldsIt) {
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

TEST(SearchFold, TextsAroundTheDottedIAndBrokenUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"Große STRASSE", "grosse strasse"},
      {"İstanbul", "istanbul"},
      // A dot after any "i", whether typed, from "I" or from "İ", goes; elsewhere it stays.
      {"I\xCC\x87 i\xCC\x87\xCC\x87 a\xCC\x87", "i i a\xCC\x87"},
      {"\xCC\x87İ\xCC\x87", "\xCC\x87i"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fold_for_search(text), expected) << text;

  // Characters folding into several, and texts that are not strictly UTF-8 (a surrogate, an
  // overlong form, past U+10FFFF, cut short, a stray continuation byte, a NUL) fold as GLib
  // folds them once it has made them valid.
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

}  // namespace
}  // namespace bw::daemon
