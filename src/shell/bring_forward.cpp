#include "shell/bring_forward.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ormelvik::shell {

void BringForward(GtkWindow* window) {
  guint32 when = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  // A real server time: window managers ignore a raise stamped "now"
  // (zero) as possible focus stealing.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) when = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_deiconify(window);
  gtk_window_present_with_time(window, when);
}

}  // namespace ormelvik::shell
