#pragma once
// The compiled-in page, served from memory through a URI scheme of our own,
// so nothing is read from disk at run time. The scheme is registered as
// secure (the page is a secure context: clipboard, fetch) and CORS-enabled.
// At "/bridge" the same scheme takes the page's calls (see page_bridge.hpp),
// under "/upload/" the files that the page posts whole (see
// upload_receiver.hpp).
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/embedded_files.hpp"
#include "core/page_origin.hpp"
#include "service/upload/upload_bodies.hpp"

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

class UploadReceiver;

// Registers the scheme on `context`, answering from `page` (which must
// outlive the context), and passing posted files to `uploads` (none: every
// upload is refused). Gives the receiver of those files, so that the window
// can stop their reads when it goes (none without `uploads`). Call once per
// context, on the main thread.
std::shared_ptr<UploadReceiver> RegisterPageScheme(
    WebKitWebContext* context, EmbeddedTree page, std::shared_ptr<service::UploadBodies> uploads = nullptr);

}  // namespace ormelvik::shell
