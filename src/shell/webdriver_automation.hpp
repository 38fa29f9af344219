#pragma once
// Cooperation with WebKitWebDriver, so that end-to-end tests can drive the
// real program. Only builds configured with ORMELVIK_AUTOMATION use it (the
// shipped program never links it), and there only when WebKitWebDriver
// launched the program, which it tells by setting WEBKIT_INSPECTOR_SERVER
// (the address its automation session connects to) in the program's
// environment; the program has no option or variable of its own for this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace ormelvik::shell {

bool LaunchedByWebDriver();

// Allows automation on `context` and answers the driver's session: the
// application's name, and our own view as the browsing context (the view
// must have been built with "is-controlled-by-automation"). Closing the view
// from the driver closes `window`.
void AcceptWebDriver(WebKitWebContext* context, GtkWindow* window, WebKitWebView* view);

}  // namespace ormelvik::shell
