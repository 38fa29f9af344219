#pragma once
// The link's way into the clipboard from a window that may not have the
// focus. A Wayland compositor takes a clipboard change only from the
// window the user is in and refuses any other without a word, so there the
// text waits for the window's next focus; an X server takes it from any
// window, at once. Main thread only.
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace ormelvik::shell {

// Watches `window`'s focus for a text that waits for it; `copiedLate` runs
// with the text once it is in the clipboard after the wait. Once per
// window, before it shows.
void WatchFocusForClipboard(GtkWindow* window, std::function<void(const std::string&)> copiedLate);

// Puts the text in the clipboard now where the window may, and answers
// true; otherwise keeps it (in place of any text kept before) for the
// window's next focus and answers false.
bool CopyWhenFocused(GtkWindow* window, const std::string& text);

// Whether the display takes the clipboard only from the focused window.
bool ClipboardNeedsFocus(GtkWindow* window);

}  // namespace ormelvik::shell
