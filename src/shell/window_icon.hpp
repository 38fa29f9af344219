#pragma once
// The application icon on the window. Decoding the 1281-pixel PNG takes
// longer than the window takes to show (some 50 ms of one core here), so it
// is decoded and scaled on a worker thread and the icon is set once ready:
// the window and its page start without waiting for it.
#include <gtk/gtk.h>

#include <string_view>

namespace ormelvik::shell {

// Sets `png` (nothing when empty or not a PNG) on `window` and as the
// default icon of the program's dialogs, once decoded. Main thread.
void SetIconWhenDecoded(GtkWindow* window, std::string_view png);

}  // namespace ormelvik::shell
