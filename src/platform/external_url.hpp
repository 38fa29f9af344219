#pragma once
// Which addresses may leave the program for the user's default handler (the
// system browser, the mail program): web and mail addresses only. A file:,
// javascript: or custom-scheme address from the page or the back end is
// never handed to the desktop.
#include <string_view>

#include "core/error.hpp"

namespace ormelvik {

// Why `url` may not leave the program: it is no http:, https: or mailto:
// address (scheme letter case ignored), its web address names no host, or
// its mail address carries a field other than "body", "subject", "to" and
// "cc" (some mail programs attach the local files that other fields name).
Status CheckExternalUrl(std::string_view url);

// CheckExternalUrl finds nothing against `url`.
bool IsExternalUrl(std::string_view url);

}  // namespace ormelvik
