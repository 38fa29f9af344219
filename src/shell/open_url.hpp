#pragma once
// Opening addresses with the user's default handler (the system browser, the
// mail program). Only what IsExternalUrl lets through leaves the program.
#include <string_view>

#include "platform/external_url.hpp"

namespace ormelvik::shell {

// Hands an external URL to the default handler without waiting for it; any
// other URL is dropped. Call on the main thread.
void LaunchExternalUrl(std::string_view url);

}  // namespace ormelvik::shell
