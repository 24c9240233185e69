// Search words: split on any Unicode white space; each word must appear somewhere in the entry.
#include "search.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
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

constexpr std::string_view kDotAbove = "\xCC\x87";  // U+0307 COMBINING DOT ABOVE

// Full case folding one character at a time, as GLib does it, with "İ" (which folds to "i" and a
// combining dot above) losing its dot: "istanbul" then finds "İstanbul", as a reader who types
// without the Turkish letter expects. The slow form, for text that is not valid UTF-8.
std::string fold_slowly(std::string_view text) {
  GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  GCharPtr folded(g_utf8_casefold(valid.get(), -1));
  std::string out(folded.get());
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

// The folded form of every character, learned a block of 256 characters at a time from GLib
// the first time one of the block is met: a search then folds a text at table speed instead of
// asking GLib character by character (which took 4-6 ms over 1,000 short texts).
struct FoldedChar {
  std::uint8_t size = 0;
  bool has_dot = false;  // holds a combining dot above, which may follow an "i"
  char bytes[14] = {};
};
static_assert(sizeof(FoldedChar) == 16);

struct FoldBlock {
  std::array<FoldedChar, 256> chars;
};

constexpr std::size_t kBlocks = 0x110000 / 256;
std::array<std::atomic<const FoldBlock*>, kBlocks> fold_blocks{};
// Stands for a block whose characters all fold to themselves (most of them: CJK, symbols,
// unassigned), so that only the few blocks with case hold memory.
const FoldBlock kUnchanged{};

const FoldBlock& fold_block(std::size_t index) {
  if (const FoldBlock* known = fold_blocks[index].load(std::memory_order_acquire)) return *known;
  auto block = std::make_unique<FoldBlock>();
  bool unchanged = true;
  for (std::size_t i = 0; i < 256; ++i) {
    const auto c = static_cast<gunichar>(index * 256 + i);
    if (!g_unichar_validate(c)) continue;  // surrogates never occur in valid UTF-8
    char one[8];
    const int n = g_unichar_to_utf8(c, one);
    GCharPtr folded(g_utf8_casefold(one, n));
    const std::string_view f(folded.get());
    FoldedChar& out = block->chars[i];
    if (f.size() > sizeof out.bytes) std::abort();  // GLib folds a character into at most 3
    out.size = static_cast<std::uint8_t>(f.size());
    out.has_dot = f.find(kDotAbove) != std::string_view::npos;
    std::memcpy(out.bytes, f.data(), f.size());
    unchanged =
        unchanged && !out.has_dot && f == std::string_view(one, static_cast<std::size_t>(n));
  }
  // Blocks are kept for the process's life: a few dozen of 4 KiB hold every letter with case.
  const FoldBlock* mine = unchanged ? &kUnchanged : block.get();
  const FoldBlock* expected = nullptr;
  if (fold_blocks[index].compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
    if (!unchanged) block.release();
    return *mine;
  }
  return *expected;
}

// Adds one folded character, dropping a dot above that follows an "i".
void append_folded(const FoldedChar& f, std::string& out) {
  if (!f.has_dot) {
    out.append(f.bytes, f.size);
    return;
  }
  const std::string_view bytes(f.bytes, f.size);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t next = at + 1;
    while (next < bytes.size() && (static_cast<unsigned char>(bytes[next]) & 0xC0) == 0x80) ++next;
    const auto one = bytes.substr(at, next - at);
    if (!(one == kDotAbove && !out.empty() && out.back() == 'i')) out.append(one);
    at = next;
  }
}

// Appends the folded form of `text`, which must be valid UTF-8 without NUL.
void fold_valid_into(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out += ascii_lower(static_cast<char>(lead));
      ++p;
      continue;
    }
    const auto* start = p;
    gunichar c;
    if (lead < 0xE0) {
      c = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (lead < 0xF0) {
      c = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      p += 3;
    } else {
      c = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      p += 4;
    }
    const FoldBlock& block = fold_block(c >> 8);
    if (&block == &kUnchanged) {
      out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
    } else {
      append_folded(block.chars[c & 0xFF], out);
    }
  }
}

// Valid UTF-8 without NUL: what the fast fold accepts, and what GLib folds whole.
bool foldable(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

std::string fold_for_search(std::string_view text) {
  std::string out;
  if (is_ascii(text)) {
    out.assign(text);
    for (char& c : out) c = ascii_lower(c);
  } else if (foldable(text)) {
    fold_valid_into(text, out);
  } else {
    out = fold_slowly(text);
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
  // Folded into a buffer kept by the thread: a search calls this once per entry.
  thread_local std::string folded;
  folded.clear();
  if (foldable(haystack)) {
    fold_valid_into(haystack, folded);
  } else {
    folded = fold_slowly(haystack);
  }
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
