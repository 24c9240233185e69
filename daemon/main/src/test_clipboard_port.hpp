// A clipboard for tests and benchmarks of the whole daemon process, without a display: copies
// arrive as JSON lines on a FIFO, offers are appended to a file.
//   {"text":"…"} | {"png_file":"/path.png"} | {"files":["/a","/b"]} | {"owner_gone":true}
//   each optionally with "source_app".
#pragma once

#include <filesystem>
#include <memory>

#include "bw/daemon/clipboard_port.hpp"

namespace bw::daemon {

std::unique_ptr<ClipboardPort> make_test_clipboard_port(std::filesystem::path dir);

}  // namespace bw::daemon
