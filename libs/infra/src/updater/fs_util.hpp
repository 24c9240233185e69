// Small file helpers the updater's steps share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bw/infra/result.hpp"
#include "bw/infra/unique_fd.hpp"

namespace bw::infra::updater {

// A random version 4 UUID, lower-case and hyphenated: 36 characters. Any thread.
std::string new_install_id();

// Whether `text` has the form of an install id: 36 characters, lower-case hexadecimal digits in
// groups of 8, 4, 4, 4 and 12 joined by "-". Only such a name ever becomes a path. Pure.
bool is_install_id(std::string_view text);

// Writes every byte to `fd`, retrying short writes; fails with the system's text. Any thread.
bw::Status write_all(int fd, std::string_view bytes);

// The file's first `limit` bytes and whether that was all of it; nothing when it cannot be
// opened or read. Any thread.
struct BoundedText {
  std::string text;
  bool whole = true;
};
std::optional<BoundedText> read_bounded(const std::filesystem::path& path, std::size_t limit);

// `text` without white space at either end. Pure.
std::string_view trim_blanks(std::string_view text);

}  // namespace bw::infra::updater
