#pragma once
// Bringing the program's window to the front. Main thread only.
#include <gtk/gtk.h>

namespace ormelvik::shell {

// Shows the window and asks the window manager or compositor to give it
// the focus. Whether it does is theirs to say: a Wayland compositor needs
// an activation token (see AppWindow::Present), an X11 window manager a
// real server time, which this gives.
void BringForward(GtkWindow* window);

}  // namespace ormelvik::shell
