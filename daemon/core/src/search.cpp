// Search words: split on any Unicode white space; each word must appear somewhere in the entry.
#include "search.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "bw/infra/glib_owners.hpp"
#include "diacritics.hpp"

namespace bw::daemon {
namespace {

using infra::GCharPtr;

// Without an early exit, so that the compiler can look at many bytes at once.
bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The folded form of every character, learned a block of 256 characters at a time from
// fold_character the first time one of the block is met: a search then folds a text at table
// speed instead of asking GLib character by character (which took 4-6 ms over 1,000 short texts).
struct FoldedChar {
  std::uint8_t size = 0;
  char bytes[15] = {};
};
static_assert(sizeof(FoldedChar) == 16);

struct FoldBlock {
  std::array<FoldedChar, 256> chars;
};

constexpr std::size_t kBlocks = 0x110000 / 256;
std::array<std::atomic<const FoldBlock*>, kBlocks> fold_blocks{};
// Stands for a block whose characters all fold to themselves (most of them: CJK, symbols,
// unassigned), so that only the few blocks with case or diacritics hold memory.
const FoldBlock kUnchanged{};
// Stands for a block with a character whose folded form does not fit an entry (none in the GLib
// of this writing): texts with one are folded a character at a time.
const FoldBlock kAskGlib{};

const FoldBlock& fold_block(std::size_t index) {
  if (const FoldBlock* known = fold_blocks[index].load(std::memory_order_acquire)) return *known;
  auto block = std::make_unique<FoldBlock>();
  bool unchanged = true, too_long = false;
  for (std::size_t i = 0; i < 256; ++i) {
    const auto c = static_cast<gunichar>(index * 256 + i);
    if (!g_unichar_validate(c)) continue;  // surrogates never occur in valid UTF-8
    char one[8];
    const int n = g_unichar_to_utf8(c, one);
    const std::string f = fold_character(c);
    FoldedChar& out = block->chars[i];
    // GLib folds a character into at most three, never more than three times its length, and
    // dropping diacritics only shortens that (the output is sized for it); a block where it
    // does not is folded a character at a time.
    if (f.size() > sizeof out.bytes || f.size() > 3 * static_cast<std::size_t>(n)) {
      too_long = true;
      break;
    }
    out.size = static_cast<std::uint8_t>(f.size());
    std::memcpy(out.bytes, f.data(), f.size());
    unchanged = unchanged && f == std::string_view(one, static_cast<std::size_t>(n));
  }
  // Blocks are kept for the process's life: a few dozen of 4 KiB hold every letter with case.
  const FoldBlock* mine = too_long ? &kAskGlib : unchanged ? &kUnchanged : block.get();
  const FoldBlock* expected = nullptr;
  if (fold_blocks[index].compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
    if (mine == block.get()) block.release();
    return *mine;
  }
  return *expected;
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Eight ASCII bytes without NUL folded at once ("A" to "Z" gain 0x20, all else stays); false,
// with nothing written, when they are not that.
bool fold_eight_ascii(const unsigned char* p, char* w) {
  constexpr std::uint64_t ones = 0x0101010101010101, highs = ones * 0x80;
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if ((x & highs) != 0 || ((x - ones) & ~x & highs) != 0) return false;
  const std::uint64_t from_a = x + ones * (0x80 - 'A'), past_z = x + ones * (0x80 - 'Z' - 1);
  x |= ((from_a ^ past_z) & highs) >> 2;
  std::memcpy(w, &x, 8);
  return true;
}

// Writes the folded form of `text` from `begin` and answers its length, or nothing when the
// text is not strictly valid UTF-8 or holds a NUL.
std::optional<std::size_t> fold_utf8(std::string_view text, char* begin) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  char* w = begin;
  while (p < end) {
    if (end - p >= 8 && fold_eight_ascii(p, w)) {
      p += 8;
      w += 8;
      continue;
    }
    // Byte by byte up to the next character that is not ASCII, then eight at a time again.
    while (p < end && *p < 0x80) {
      if (*p == 0) return std::nullopt;
      *w++ = ascii_lower(static_cast<char>(*p++));
    }
    if (p == end) break;
    const unsigned char lead = *p;
    const auto left = end - p;
    const auto* start = p;
    gunichar c;
    if (lead >= 0xC2 && lead < 0xE0 && left >= 2 && is_continuation(p[1])) {
      c = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (lead >= 0xE0 && lead < 0xF0 && left >= 3 && is_continuation(p[1]) &&
               is_continuation(p[2])) {
      c = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (c < 0x800 || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
      p += 3;
    } else if (lead >= 0xF0 && lead < 0xF5 && left >= 4 && is_continuation(p[1]) &&
               is_continuation(p[2]) && is_continuation(p[3])) {
      c = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      if (c < 0x10000 || c >= 0x110000) return std::nullopt;
      p += 4;
    } else {
      return std::nullopt;
    }
    const FoldBlock& block = fold_block(c >> 8);
    if (&block == &kAskGlib) return std::nullopt;
    if (&block == &kUnchanged) {
      std::memcpy(w, start, static_cast<std::size_t>(p - start));
      w += p - start;
    } else {
      // All of the entry's bytes, a fixed size the compiler copies in two moves; the output
      // keeps room for them past its end.
      const FoldedChar& f = block.chars[c & 0xFF];
      std::memcpy(w, f.bytes, sizeof f.bytes);
      w += f.size;
    }
  }
  return static_cast<std::size_t>(w - begin);
}

// Sets `out` to the folded form of `text` in one pass, checking the UTF-8 on the way. Answers
// false when the text is not strictly valid UTF-8 or holds a NUL (GLib makes such text valid
// its own way first), or holds a character the table leaves to fold_character.
bool fold_valid_into(std::string_view text, std::string& out) {
  bool valid = true;
  // A character's folded form is at most three times its length, and a character is written
  // with a whole table entry.
  out.resize_and_overwrite(3 * text.size() + sizeof(FoldedChar::bytes),
                           [&](char* begin, std::size_t) {
                             const auto n = fold_utf8(text, begin);
                             valid = n.has_value();
                             return n.value_or(0);
                           });
  return valid;
}

// The slow form: text that is not valid UTF-8 is made valid as GLib does it and ends at a NUL.
std::string fold_slowly(std::string_view text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  std::string out;
  if (fold_valid_into(valid.get(), out)) return out;
  out.clear();
  for (const char* p = valid.get(); *p; p = g_utf8_next_char(p)) {
    out += fold_character(g_utf8_get_char(p));
  }
  return out;
}

}  // namespace

std::string fold_for_search(std::string_view text) {
  std::string out;
  if (is_ascii(text)) {
    out.assign(text);
    for (char& c : out) c = ascii_lower(c);
  } else if (!fold_valid_into(text, out)) {
    out = fold_slowly(text);
  }
  return out;
}

namespace {

// Whether the folded word occurs in the text with its ASCII letters in either case (the text's
// other bytes as they are). The word's first byte is found with memchr, once for each case.
bool contains_ascii_folded(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (text.size() < word.size()) return false;
  const char lower = word[0];
  const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 'a' + 'A') : lower;
  const char* const limit = text.data() + (text.size() - word.size() + 1);  // past the last start
  auto next = [&](const char* from, char c) -> const char* {
    return from < limit ? static_cast<const char*>(
                              std::memchr(from, c, static_cast<std::size_t>(limit - from)))
                        : nullptr;
  };
  const char* at_lower = next(text.data(), lower);
  const char* at_upper = upper != lower ? next(text.data(), upper) : nullptr;
  while (at_lower || at_upper) {
    const char* at = !at_upper ? at_lower : !at_lower ? at_upper : std::min(at_lower, at_upper);
    bool same = true;
    for (std::size_t i = 1; i < word.size() && same; ++i) same = ascii_lower(at[i]) == word[i];
    if (same) return true;
    if (at == at_lower) {
      at_lower = next(at + 1, lower);
    } else {
      at_upper = next(at + 1, upper);
    }
  }
  return false;
}

bool contains_folded(std::string_view haystack, std::string_view folded_word) {
  if (haystack.empty()) return folded_word.empty();
  // ASCII letters fold one by one: a hit among them needs no copy of the text. Only a miss in a
  // text with other letters ("ß" holds "ss") needs the whole text folded.
  if (contains_ascii_folded(haystack, folded_word)) return true;
  if (is_ascii(haystack)) return false;
  // Folded into a buffer kept by the thread: a search calls this once per entry.
  thread_local std::string folded;
  if (!fold_valid_into(haystack, folded)) folded = fold_slowly(haystack);
  const bool found = folded.find(folded_word) != std::string::npos;
  // A 2,048-character preview folds into a few kilobytes; anything far larger is let go.
  if (folded.capacity() > 64 * 1024) std::string().swap(folded);
  return found;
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
    if (w.empty()) continue;  // a mark typed alone: it folds to nothing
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
