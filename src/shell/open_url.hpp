#pragma once
// Opening addresses with the user's default handler (the system browser, the
// mail program). Only web and mail addresses leave the program this way: a
// file:, javascript: or custom-scheme address from the page or the back end
// is never handed to the desktop.
#include <string_view>

namespace ormelvik::shell {

// True for http:, https: and mailto: addresses (scheme letter case ignored).
bool IsExternalURL(std::string_view url);

// Hands an external URL to the default handler without waiting for it; any
// other URL is dropped. Call on the main thread.
void LaunchExternalURL(std::string_view url);

}  // namespace ormelvik::shell
