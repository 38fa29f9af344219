#pragma once
// Connects the page's window.backend to the bound methods: injects the
// page-side script into our documents and answers the calls that it posts
// to the page scheme (kBridgePath).
//
// Each call runs on a thread of the bridge's CallPool, so calls overlap and a
// method that blocks (a sign-in, an upload) holds up neither another call
// nor the GTK main loop; its answer goes back through the main loop. The runtime
// operations (open a URL, set the clipboard, answering whether it holds the
// text, take the files waiting for a drop zone) are answered on the main
// thread.
#include <webkit2/webkit2.h>

#include <memory>

#include "core/bridge/bridge_dispatcher.hpp"
#include "core/bridge/call_pool.hpp"

namespace ormelvik::shell {

// Installs the bridge on the view: its script in the view's content manager,
// and the bound methods for the calls that the view's page posts. The calls
// run on `calls`; once it is closed, a call is refused with an error.
void InstallPageBridge(WebKitWebView* view, std::shared_ptr<const BridgeDispatcher> dispatcher,
                       std::shared_ptr<CallPool> calls);

// Answers a request of the page scheme at kBridgePath: a call, if it comes
// from our page in a view with a bridge, by POST. Any other document, origin
// or method is refused without running anything. Main thread.
void AnswerBridgeCall(WebKitURISchemeRequest* request);

}  // namespace ormelvik::shell
