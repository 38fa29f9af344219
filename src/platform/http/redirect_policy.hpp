#pragma once
// The client's redirect rule as curl meets it (the rule itself:
// RedirectAllowed in http_client.hpp).
//
// Contract:
// - SetRedirects holds curl to the schemes the rule could ever allow for a
//   request (https, and plain http only for one that starts on plain http on
//   a loopback host), and to 10 hops; it notes where the request started.
// - At the end of each answer's headers CheckRedirect looks at the hop curl
//   is about to follow, resolved the way curl resolves it: an error refuses
//   it (the transfer is then aborted before anything is sent there), Ok lets
//   it go. An answer curl will not follow (no 3xx, a 304, no Location, a
//   request that does not follow) is always Ok.
// Internal to the client: it needs curl, which the client's callers must not.
#include <curl/curl.h>

#include <optional>
#include <string>

#include "core/error.hpp"
#include "platform/http/http_client.hpp"

namespace ormelvik {

// Scheme and host of `url` as curl reads it (the host empty when it has
// none); nullopt when curl cannot read it.
std::optional<UrlOrigin> OriginOf(const std::string& url);

// What one transfer knows of redirects while an answer's headers come in.
struct RedirectWatch {
  bool follow = false;                  // curl follows 3xx answers
  std::optional<UrlOrigin> start;       // where the request started
  long status = 0;                      // of the answer being read
  std::optional<std::string> location;  // its first Location
};

// Sets curl's redirect options for a request to `url`; `follow` false keeps
// every 3xx answer as the outcome.
void SetRedirects(CURL* h, RedirectWatch& watch, const std::string& url, bool follow);

// Whether curl may follow the answer `watch` has read, which came from
// `current` (the address the transfer is at).
Status CheckRedirect(const RedirectWatch& watch, const std::string& current);

}  // namespace ormelvik
