// The bw: scheme: the page's embedded files served to the view that shows them.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "bw/host/window.hpp"

namespace bw::host {

// The origin of the embedded page.
inline constexpr std::string_view kEmbeddedOrigin = "bw://app";

// Main thread. Registers the scheme on `context`, as a secure and CORS-enabled scheme. Once per
// context.
void register_embedded_scheme(WebKitWebContext* context);

// Main thread. Requests of `view` for bw://app/... are answered from `page`, which must outlive
// the view; other views get "not found".
void serve_page_to(WebKitWebView* view, const PageSource* page);

}  // namespace bw::host
