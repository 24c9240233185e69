// How the daemon's process uses the C allocator.
#pragma once

namespace bw::daemon {

// Keeps the memory of a typical answer mapped between requests. By default the allocator hands
// blocks of a list answer (a few hundred kilobytes) back to the system as soon as they are freed
// and maps them again for the next list; faulting those pages in cost more than building the
// answer. Blocks up to 2 MiB now come from the heap, and up to 4 MiB of free heap stays mapped:
// a bound, never a growth with the history's size, and for the whole process: its threads share
// one heap, which malloc_trim can hand back entirely. Call once, before any other thread starts.
void tune_allocator() noexcept;

}  // namespace bw::daemon
