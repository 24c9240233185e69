// The web engine's switches: set in this process for its web processes, kept from the children
// the program starts itself.
#include "bw/host/web_processes.hpp"

#include "bw/infra/own_environment.hpp"

namespace bw::host {

// The page runs little script, but the same few functions again at every change of the history,
// which JavaScriptCore's optimising compilers then compile: about 8 MiB more in the web process
// after a few hundred changes (code and the profiles behind it) and more CPU, not less, for the
// compiling (1,000 changes: 4.55-4.65 s of CPU with them, 4.0-4.2 s without). The interpreter
// and the baseline JIT remain. Each web process reads it from the environment it inherits from
// this one; a value the user set stays, and no child the program starts itself inherits one.
//
// The page is drawn in software (see the window's settings), so its frames need no GPU buffers
// on their way to the window: shared memory carries them. The buffer-sharing path would first
// probe the graphics devices, which held the page's first load back by about 150 ms.
void prepare_web_processes() {
  infra::set_own_variable("JSC_useDFGJIT", "false");
  infra::set_own_variable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

}  // namespace bw::host
