#pragma once
// Just enough of URLs for the sign-in: taking an absolute URL apart, joining
// a path onto a base URL, reading a query, and the rule that tokens travel
// only over https.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/http/form_encoding.hpp"

namespace ormelvik {

struct Url {
  std::string scheme;  // lower case
  std::string userinfo;
  std::string host;  // without the brackets of an IPv6 address
  std::string port;
  std::string path;   // as written (still percent-encoded)
  std::string query;  // after "?", without it
  std::string fragment;
  bool hasQuery = false;
  bool hasFragment = false;

  std::string String() const;
};

// An absolute URL: a scheme, "//", a host, then path, query and fragment.
Result<Url> ParseUrl(std::string_view text);

// The base URL's path and `elem` joined as URL paths: exactly one "/"
// between them, repeated slashes and dot segments removed, the base's
// query kept.
Result<std::string> JoinUrlPath(std::string_view base, std::string_view elem);

// The query of a request target ("/callback?code=...&state=..."): what
// follows its first "?", read by ParseQuery.
QueryPairs ParseTargetQuery(std::string_view target);

// 127.0.0.1, ::1 and localhost.
bool IsLoopbackHost(std::string_view host);

// Fails unless `url` is https, or http to a loopback host. `what` names the
// URL in the error ("base URL", "token endpoint", ...).
Status RequireSecureUrl(std::string_view url, std::string_view what);

}  // namespace ormelvik
