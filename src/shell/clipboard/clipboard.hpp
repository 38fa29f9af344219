#pragma once
// The clipboard the page puts the link into. On Linux desktops the
// clipboard's content stays with the program that set it: once the program
// ends, it is gone, unless the desktop's clipboard manager took a copy.
// Both operations run on the GTK main thread.
#include <chrono>
#include <functional>
#include <string>

namespace ormelvik::shell {

// Puts the text in the clipboard, offered for the clipboard manager to
// keep; true when the clipboard holds it now.
bool SetClipboardText(const std::string& text);

// Hands what this program put in the clipboard over to the desktop's
// clipboard manager, if there is one, and returns. The manager asks for
// the text and answers within milliseconds; one that does not answer
// within `limit` is given up on (GTK itself would wait 10 s) by closing
// the program's display, so this is the last thing the program asks of
// GTK. Main thread.
void HandOverClipboard(std::chrono::milliseconds limit);

}  // namespace ormelvik::shell
