// The process's web context: ephemeral, with the bw: scheme of the embedded page.
#include "web_context.hpp"

#include "embedded_scheme.hpp"
#include "webkit_automation.hpp"

namespace bw::host {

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
