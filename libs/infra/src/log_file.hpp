// Opening today's log file without following a link inside the storage root.
#pragma once

namespace bw::infra::detail {

// Opens <root>/logs/<file_name> for appending, creating it 0600 when missing. The root may be a
// link; the log folder and the file may not (a link there is never written through). -1 when
// it cannot be opened. Async-signal-safe: the fatal-signal handler writes through it too.
int open_log_file(const char* root, const char* file_name) noexcept;

}  // namespace bw::infra::detail
