#pragma once
// The compiled-in page, served from memory through a URI scheme of our own,
// so nothing is read from disk at run time. The scheme is registered as
// secure (the page is a secure context: clipboard, fetch) and CORS-enabled.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "core/embedded_files.hpp"
#include "core/page_origin.hpp"

namespace ormelvik::shell {

// Sent with every file: no frames, no plug-ins, no script from anywhere but
// the page itself. Styles may be inline (components set them), images may
// come from the service (organisation logos).
inline constexpr std::string_view kPageContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https: http:; font-src 'self' data:; connect-src 'self'; "
    "media-src 'self' data: blob:; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'";

// The folder of the tree that holds "index.html" (the shortest such path)
// becomes the page's root: "" when index.html is at the top.
std::string PageRoot(EmbeddedTree tree);

// Registers the scheme on `context`, answering from `page` (which must
// outlive the context). Call once per context, on the main thread.
void RegisterPageScheme(WebKitWebContext* context, EmbeddedTree page);

}  // namespace ormelvik::shell
