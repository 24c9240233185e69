// Content identity of an entry, so that the same copy twice becomes one entry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bw::daemon {

std::string hash_text(std::string_view text);
std::string hash_bytes(std::span<const std::uint8_t> bytes);
// The path list in its order; a NUL between paths, which no path can contain.
std::string hash_paths(const std::vector<std::string>& paths);

// The hash behind a one-letter kind tag ("t", "i", "f"), so equal bytes of different kinds differ.
inline std::string tagged(char tag, const std::string& hash) {
  std::string out(1, tag);
  out += hash;
  return out;
}

}  // namespace bw::daemon
