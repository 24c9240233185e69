// statx's birth time, with the modification time where none is kept.
#include <fcntl.h>
#include <sys/stat.h>

#include "updater/birth_time.hpp"

namespace bw::infra::updater {

std::optional<std::chrono::system_clock::time_point> creation_time(
    const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
    return std::nullopt;
  const auto& stamp = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

}  // namespace bw::infra::updater
