#pragma once
// What a request of the page scheme shows of who made it and how, for the
// addresses that take requests from the page rather than serve its files:
// the bridge, the event stream, the upload address.
#include <webkit2/webkit2.h>

#include <string_view>

namespace ormelvik::shell {

// Whether our page made the request: the view that asks shows our page (the
// navigation policy keeps every other document out), and a request that
// names its origin (the web view names it on cross-origin requests only)
// names the page's.
bool ComesFromThePage(WebKitURISchemeRequest* request);

// Whether the request's method is `method`; a request without one is a GET.
bool HasMethod(WebKitURISchemeRequest* request, std::string_view method);

}  // namespace ormelvik::shell
