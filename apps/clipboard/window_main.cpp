// The window program's entry point, the one name it shows the executable that loads it.
#include <type_traits>

#include "bw/app/app.hpp"
#include "bw/host/web_processes.hpp"
#include "bw/infra/log.hpp"
#include "run_app.hpp"
#include "window_program.hpp"

extern "C" __attribute__((visibility("default"))) int bw_clipboard_window_main(int argc,
                                                                               char** argv) {
  static_assert(std::is_same_v<decltype(&bw_clipboard_window_main), bw::clipboard::WindowEntry>);
  // This program holds its own copy of the libraries the executable used before: it notes the
  // web engine's switches the executable set and names its log lines, which the executable
  // started.
  bw::host::prepare_web_processes();
  bw::infra::continue_logging(bw::app::kAppName);
  return bw::clipboard::run_app(argc, argv);
}
