#include "bw/daemon/allocator.hpp"

#include <malloc.h>

namespace bw::daemon {

void tune_allocator() noexcept {
  constexpr int kMib = 1024 * 1024;
  // Setting either turns off glibc's own adjustment of both, so both are set.
  mallopt(M_MMAP_THRESHOLD, 2 * kMib);
  mallopt(M_TRIM_THRESHOLD, 4 * kMib);
  // One heap for every thread. A thread's own arena gives back only what lies past that
  // threshold at its top, and malloc_trim does not shrink it, so each thread that ever took a
  // large copy or built a long answer kept up to 4 MiB more resident. The daemon's few threads
  // allocate little at a time and seldom at once: sharing one heap costs them nothing measurable.
  mallopt(M_ARENA_MAX, 1);
}

}  // namespace bw::daemon
