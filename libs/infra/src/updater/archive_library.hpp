// libarchive, opened when a downloaded update is unpacked.
// Its headers give the types and constants; the functions come from the table.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

// Every function of it the updater calls, under its own name.
#define BW_ARCHIVE_FUNCTIONS(X)               \
  X(archive_read_new)                         \
  X(archive_read_free)                        \
  X(archive_read_support_format_zip_seekable) \
  X(archive_read_open_fd)                     \
  X(archive_read_next_header)                 \
  X(archive_read_data)                        \
  X(archive_error_string)                     \
  X(archive_entry_pathname)                   \
  X(archive_entry_filetype)

struct ArchiveLibrary {
#define BW_ARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
  BW_ARCHIVE_FUNCTIONS(BW_ARCHIVE_MEMBER)
#undef BW_ARCHIVE_MEMBER
};

// The library, opened at the first call and kept for the process's life; a failure says what is
// missing. Any thread.
bw::Result<const ArchiveLibrary*> archive_library();

// Opens `soname` as the library: what archive_library() does once with "libarchive.so.13".
bw::Result<ArchiveLibrary> open_archive_library(const char* soname);

}  // namespace bw::infra::updater
