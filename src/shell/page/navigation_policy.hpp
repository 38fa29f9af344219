#pragma once
// The view never leaves our page: a navigation to anything but our scheme is
// refused, and when it is a web or mail address it opens with the user's
// default handler instead (links, window.open, script navigation alike).
// That also keeps every other document away from the bridge.
#include <webkit2/webkit2.h>

namespace ormelvik::shell {

void InstallNavigationPolicy(WebKitWebView* view);

}  // namespace ormelvik::shell
