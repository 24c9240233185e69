// The one-line form of an entry that `bwclip list` prints: "id<TAB>kind<TAB>preview".
#pragma once

#include <cstddef>
#include <string>

#include "bw/protocol/messages.hpp"

namespace bw::tools {

// A single line that shows what the entry holds: a text with its white space runs folded into
// one blank and cut after `max_chars` characters (marked with "…"), "image 1920x1080" with the
// picture's file name, or the names of the files (folders end in "/"). Pure.
std::string preview(const bw::protocol::ClipboardEntry& entry, std::size_t max_chars = 100);

// "42<TAB>text<TAB>preview", with "*" after the kind of a pinned entry ("text*"). Pure.
std::string entry_line(const bw::protocol::ClipboardEntry& entry);

}  // namespace bw::tools
