// Very large texts on disk, one file per entry beside the database: written whole or not at
// all, read back only at their recorded size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// <dir>/<id>.txt
std::filesystem::path text_file_path(const std::filesystem::path& dir, std::int64_t id);

// Written through a temporary file, flushed and renamed, owner-only.
Status write_text_file(const std::filesystem::path& target, std::string_view text);

// The whole text, which must be exactly `bytes` long: a file cut short or swapped is an error,
// never an answer.
Result<std::string> read_text_file(const std::filesystem::path& file, std::int64_t bytes);

// `length` bytes from `offset` (fewer at the end of the file).
Result<std::string> read_text_slice(const std::filesystem::path& file, std::int64_t offset,
                                    std::size_t length);

}  // namespace bw::daemon
