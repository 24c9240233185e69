// The folded form of one character; the search's table learns it from here.
#include "diacritics.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "bw/infra/glib_owners.hpp"

namespace bw::daemon {
namespace {

// The combining diacritics of Latin, Greek and Cyrillic: the general blocks of combining marks,
// the Cyrillic ones (titlo and the letters written above) and the half marks.
bool is_diacritic(gunichar c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x2DE0 && c <= 0x2DFF) || (c >= 0xA66F && c <= 0xA67D) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

struct BaseLetter {
  char32_t letter, base;
};

// Small letters that carry a stroke, bar, hook or tail drawn into them, or have lost their dot,
// and so have no decomposition: each with the letter it is written on (folding has made every
// capital small already).
constexpr BaseLetter kBaseLetters[] = {
    {U'ø', U'o'}, {U'đ', U'd'}, {U'ħ', U'h'}, {U'ı', U'i'}, {U'ł', U'l'}, {U'ŧ', U't'},
    {U'ƀ', U'b'}, {U'ƃ', U'b'}, {U'ƈ', U'c'}, {U'ƌ', U'd'}, {U'ƒ', U'f'}, {U'ƙ', U'k'},
    {U'ƚ', U'l'}, {U'ƞ', U'n'}, {U'ƥ', U'p'}, {U'ƫ', U't'}, {U'ƭ', U't'}, {U'ƴ', U'y'},
    {U'ƶ', U'z'}, {U'ǥ', U'g'}, {U'ȡ', U'd'}, {U'ȥ', U'z'}, {U'ȴ', U'l'}, {U'ȵ', U'n'},
    {U'ȶ', U't'}, {U'ȷ', U'j'}, {U'ȼ', U'c'}, {U'ȿ', U's'}, {U'ɀ', U'z'}, {U'ɇ', U'e'},
    {U'ɉ', U'j'}, {U'ɋ', U'q'}, {U'ɍ', U'r'}, {U'ɏ', U'y'}, {U'ɓ', U'b'}, {U'ɕ', U'c'},
    {U'ɖ', U'd'}, {U'ɗ', U'd'}, {U'ɠ', U'g'}, {U'ɦ', U'h'}, {U'ɨ', U'i'}, {U'ɫ', U'l'},
    {U'ɬ', U'l'}, {U'ɭ', U'l'}, {U'ɱ', U'm'}, {U'ɲ', U'n'}, {U'ɳ', U'n'}, {U'ɼ', U'r'},
    {U'ɽ', U'r'}, {U'ɾ', U'r'}, {U'ʂ', U's'}, {U'ʈ', U't'}, {U'ʋ', U'v'}, {U'ʐ', U'z'},
    {U'ʑ', U'z'}, {U'ʝ', U'j'}, {U'ʠ', U'q'}, {U'ѽ', U'ѡ'}, {U'ҏ', U'р'}, {U'ґ', U'г'},
    {U'ғ', U'г'}, {U'ҕ', U'г'}, {U'җ', U'ж'}, {U'ҙ', U'з'}, {U'қ', U'к'}, {U'ҝ', U'к'},
    {U'ҟ', U'к'}, {U'ң', U'н'}, {U'ҧ', U'п'}, {U'ҫ', U'с'}, {U'ҭ', U'т'}, {U'ҳ', U'х'},
    {U'ҷ', U'ч'}, {U'ҹ', U'ч'}, {U'ӄ', U'к'}, {U'ӆ', U'л'}, {U'ӈ', U'н'}, {U'ӊ', U'н'},
    {U'ӎ', U'м'}, {U'ӷ', U'г'}, {U'ӻ', U'г'}, {U'ӽ', U'х'}, {U'ӿ', U'х'}, {U'ԓ', U'л'},
    {U'ԡ', U'л'}, {U'ԣ', U'н'}, {U'ԥ', U'п'}, {U'ԧ', U'һ'}, {U'ԩ', U'н'}, {U'ԯ', U'л'},
    {U'ᵬ', U'b'}, {U'ᵭ', U'd'}, {U'ᵮ', U'f'}, {U'ᵯ', U'm'}, {U'ᵰ', U'n'}, {U'ᵱ', U'p'},
    {U'ᵲ', U'r'}, {U'ᵳ', U'r'}, {U'ᵴ', U's'}, {U'ᵵ', U't'}, {U'ᵶ', U'z'}, {U'ᵽ', U'p'},
    {U'ᶀ', U'b'}, {U'ᶁ', U'd'}, {U'ᶂ', U'f'}, {U'ᶃ', U'g'}, {U'ᶄ', U'k'}, {U'ᶅ', U'l'},
    {U'ᶆ', U'm'}, {U'ᶇ', U'n'}, {U'ᶈ', U'p'}, {U'ᶉ', U'r'}, {U'ᶊ', U's'}, {U'ᶌ', U'v'},
    {U'ᶍ', U'x'}, {U'ᶎ', U'z'}, {U'ᶏ', U'a'}, {U'ᶑ', U'd'}, {U'ᶒ', U'e'}, {U'ᶖ', U'i'},
    {U'ᶙ', U'u'}, {U'ỿ', U'y'}, {U'ⱡ', U'l'}, {U'ⱥ', U'a'}, {U'ⱦ', U't'}, {U'ⱨ', U'h'},
    {U'ⱪ', U'k'}, {U'ⱬ', U'z'}, {U'ⱱ', U'v'}, {U'ⱳ', U'w'}, {U'ⱴ', U'v'}, {U'ⱸ', U'e'},
    {U'ⱺ', U'o'}, {U'ꝁ', U'k'}, {U'ꝃ', U'k'}, {U'ꝅ', U'k'}, {U'ꝉ', U'l'}, {U'ꝋ', U'o'},
    {U'ꝍ', U'o'}, {U'ꝑ', U'p'}, {U'ꝓ', U'p'}, {U'ꝕ', U'p'}, {U'ꝗ', U'q'}, {U'ꝙ', U'q'},
    {U'ꝟ', U'v'}, {U'ꞎ', U'l'}, {U'ꞑ', U'n'}, {U'ꞓ', U'c'}, {U'ꞔ', U'c'}, {U'ꞕ', U'h'},
    {U'ꞗ', U'b'}, {U'ꞙ', U'f'}, {U'ꞡ', U'g'}, {U'ꞣ', U'k'}, {U'ꞥ', U'n'}, {U'ꞧ', U'r'},
    {U'ꞩ', U's'}, {U'ꞹ', U'u'}, {U'ꟈ', U'd'}, {U'ꟊ', U's'}, {U'ꬴ', U'e'}, {U'ꬷ', U'l'},
    {U'ꬸ', U'l'}, {U'ꬹ', U'l'}, {U'ꬺ', U'm'}, {U'ꬻ', U'n'}, {U'ꭉ', U'r'}, {U'ꭎ', U'u'},
    {U'ꭒ', U'u'}, {U'ꭖ', U'x'}, {U'ꭗ', U'x'}, {U'ꭘ', U'x'}, {U'ꭙ', U'x'}, {U'ꭚ', U'y'},
};

gunichar base_letter(gunichar c) {
  const auto* at = std::lower_bound(std::begin(kBaseLetters), std::end(kBaseLetters), c,
                                    [](const BaseLetter& b, gunichar x) { return b.letter < x; });
  return at != std::end(kBaseLetters) && at->letter == c ? at->base : c;
}

void append(std::string& out, gunichar c) {
  char bytes[8];
  out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

}  // namespace

std::string fold_character(gunichar c) {
  char one[8];
  const int n = g_unichar_to_utf8(c, one);
  infra::GCharPtr folded(g_utf8_casefold(one, n));
  std::string out;
  for (const char* p = folded.get(); *p; p = g_utf8_next_char(p)) {
    const gunichar f = g_utf8_get_char(p);
    if (is_diacritic(f)) continue;
    std::array<gunichar, G_UNICHAR_MAX_DECOMPOSITION_LENGTH> parts{};
    const gsize count = g_unichar_fully_decompose(f, FALSE, parts.data(), parts.size());
    const bool accented = std::any_of(parts.begin(), parts.begin() + count,
                                      [](gunichar x) { return is_diacritic(x); });
    if (!accented) {
      // Undecomposed: a Hangul syllable stays one character, not three.
      append(out, base_letter(f));
      continue;
    }
    for (gsize i = 0; i < count; ++i) {
      if (!is_diacritic(parts[i])) append(out, base_letter(parts[i]));
    }
  }
  return out;
}

}  // namespace bw::daemon
