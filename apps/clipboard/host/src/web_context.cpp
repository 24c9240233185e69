// The process's web context: ephemeral, with the bw: scheme of the embedded page.
#include "web_context.hpp"

#include "bw/host/web_processes.hpp"
#include "embedded_scheme.hpp"
#include "webkit_automation.hpp"

namespace bw::host {

// The page runs little script, but the same few functions again at every change of the history,
// which JavaScriptCore's optimising compilers then compile: about 8 MiB more in the web process
// after a few hundred changes (code and the profiles behind it) and more CPU, not less, for the
// compiling (1,000 changes: 4.55-4.65 s of CPU with them, 4.0-4.2 s without). The interpreter
// and the baseline JIT remain. Each web process reads it from the environment it inherits from
// this one; a value the user set stays.
//
// The page is drawn in software (see the window's settings), so its frames need no GPU buffers
// on their way to the window: shared memory carries them. The buffer-sharing path would first
// probe the graphics devices, which held the page's first load back by about 150 ms.
void prepare_web_processes() {
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

WebKitWebContext* shared_web_context() {
  // Ephemeral: the page keeps nothing in web storage and loads from embedded files, so a
  // context on disk would only leave cache, storage and HSTS files outside the storage root
  // (and, being named after the program, in the user's own data and cache folders).
  static WebKitWebContext* const context = [] {
    WebKitWebContext* made = webkit_web_context_new_ephemeral();
    // One local document that is never navigated away from: no page cache to go back to and
    // the smallest memory caches.
    webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_embedded_scheme(made);
    allow_automation_if_switched_on(made);
    return made;
  }();
  return context;
}

}  // namespace bw::host
