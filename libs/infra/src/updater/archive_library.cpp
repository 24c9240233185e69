#include "updater/archive_library.hpp"

#include "updater/shared_library.hpp"

namespace bw::infra::updater {

bw::Result<ArchiveLibrary> open_archive_library(const char* soname) {
  auto opened = SharedLibrary::open(soname, "the archive library");
  if (!opened) return bw::fail(opened.error());
  ArchiveLibrary library;
#define BW_ARCHIVE_BIND(name) \
  if (auto bound = opened->bind(#name, library.name); !bound) return bw::fail(bound.error());
  BW_ARCHIVE_FUNCTIONS(BW_ARCHIVE_BIND)
#undef BW_ARCHIVE_BIND
  std::move(*opened).keep();
  return library;
}

bw::Result<const ArchiveLibrary*> archive_library() {
  static const bw::Result<ArchiveLibrary> opened = open_archive_library("libarchive.so.13");
  if (!opened) return bw::fail(opened.error());
  return &*opened;
}

}  // namespace bw::infra::updater
