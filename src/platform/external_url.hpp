#pragma once
// Which addresses may leave the program for the user's default handler (the
// system browser, the mail program): web and mail addresses only. A file:,
// javascript: or custom-scheme address from the page or the back end is
// never handed to the desktop.
#include <string_view>

namespace ormelvik {

// True for http:, https: and mailto: addresses (scheme letter case ignored).
bool IsExternalUrl(std::string_view url);

}  // namespace ormelvik
