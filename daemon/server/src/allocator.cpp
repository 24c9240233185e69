#include "bw/daemon/allocator.hpp"

#include <malloc.h>

namespace bw::daemon {

void tune_allocator() noexcept {
  constexpr int kMib = 1024 * 1024;
  // Setting either turns off glibc's own adjustment of both, so both are set.
  mallopt(M_MMAP_THRESHOLD, 2 * kMib);
  mallopt(M_TRIM_THRESHOLD, 4 * kMib);
}

}  // namespace bw::daemon
