// What a character counts as in a search: its full case folding without the diacritics of
// Latin, Greek and Cyrillic, so that "Café", "CAFE" and "cafe\u0301" all read "cafe".
#pragma once

#include <glib.h>

#include <string>

namespace bw::daemon {

// The folded form of one character, as UTF-8: GLib's full case folding, then each folded
// character's canonical decomposition without those diacritics (combining marks fold to
// nothing), and letters that Unicode does not decompose ("ø", "ł", "đ", "ħ") as their base
// letter. "ß" stays "ss"; characters of other scripts keep their form ("가" is not split
// into its parts).
std::string fold_character(gunichar c);

}  // namespace bw::daemon
