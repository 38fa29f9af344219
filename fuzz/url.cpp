// URLs and the rule that tokens travel only over https.
//
// Every request goes out through libcurl, which reads the URL text with its
// own parser; our rule reads it with ParseUrl. For any input text:
// - whenever both read the text, they read the same scheme and the same host
//   (up to letter case, IPv6 brackets, the zone of a scoped address, and
//   curl's spelling of numeric addresses: IPv4 in four parts, IPv6 in its
//   shortest form);
// - a URL that passes the rule is, as curl reads it, https or http to a
//   loopback host; so are the URLs derived from a base URL that passed it
//   (the user query's JoinUrlPath, the link request's concatenation), and
//   they keep the base's host;
// - what ParseUrl reads, String() writes as text that reads back the same.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/http/url.hpp"

namespace {

using namespace ormelvik;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct CurlReading {
  std::string scheme;
  std::string host;  // lower case, without brackets, "%25" and the zone appended
};

// The URL as libcurl reads it for a transfer: the flags it gives its own
// parser for CURLOPT_URL (a missing scheme guessed, any scheme allowed).
std::optional<CurlReading> ReadWithCurl(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out = value;
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  std::string h = *host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (auto zone = part(CURLUPART_ZONEID)) h += "%25" + *zone;
  return CurlReading{Lower(*scheme), Lower(h)};
}

// Our host as curl would spell it: a numeric IPv4 address in any of the
// forms inet_aton takes becomes its four-part form, an IPv6 address its
// shortest form.
bool SameHost(const std::string& ours, const std::string& curls) {
  if (Lower(ours) == curls) return true;
  char text[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (inet_aton(ours.c_str(), &v4) != 0) return inet_ntop(AF_INET, &v4, text, sizeof text) && curls == text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, ours.c_str(), &v6) == 1)
    return inet_ntop(AF_INET6, &v6, text, sizeof text) && curls == text;
  return false;
}

bool RuleAllows(const CurlReading& c) {
  return c.scheme == "https" || (c.scheme == "http" && IsLoopbackHost(c.host));
}

void CheckRoundTrip(const Url& u) {
  const std::string text = u.String();
  auto back = ParseUrl(text);
  FUZZ_CHECK(back.has_value(), "String() wrote text that does not parse: " + fuzz::Quoted(text));
  FUZZ_CHECK(back->scheme == u.scheme && back->userinfo == u.userinfo && back->host == u.host &&
                 back->port == u.port && back->path == u.path && back->query == u.query &&
                 back->fragment == u.fragment && back->hasQuery == u.hasQuery &&
                 back->hasFragment == u.hasFragment,
             "String() changed the URL: " + fuzz::Quoted(text));
}

// A URL derived from a base that passed the rule goes where the base said.
void CheckDerived(const Url& base, const std::string& derived, std::string_view how) {
  auto c = ReadWithCurl(derived);
  if (!c) return;
  FUZZ_CHECK(RuleAllows(*c),
             std::string(how) + " gives a URL curl sends in the clear elsewhere: " + fuzz::Quoted(derived));
  FUZZ_CHECK(c->scheme == base.scheme && SameHost(base.host, c->host),
             std::string(how) + " moved the request to another host: " + fuzz::Quoted(derived) +
                 " reaches " + c->host);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto ours = ParseUrl(text);
  auto curls = ReadWithCurl(text);
  if (ours) CheckRoundTrip(*ours);
  if (ours && curls) {
    FUZZ_CHECK(ours->scheme == curls->scheme, "scheme read differently in " + fuzz::Quoted(text) + ": " +
                                                  ours->scheme + " / " + curls->scheme);
    FUZZ_CHECK(SameHost(ours->host, curls->host), "host read differently in " + fuzz::Quoted(text) + ": " +
                                                      fuzz::Quoted(ours->host) + " / " +
                                                      fuzz::Quoted(curls->host));
  }
  if (!RequireSecureUrl(text, "URL")) return 0;
  FUZZ_CHECK(ours.has_value(), "the rule passed a URL that does not parse");
  if (curls)
    FUZZ_CHECK(RuleAllows(*curls), "the rule passed a URL curl sends in the clear: " + fuzz::Quoted(text));
  if (auto joined = JoinUrlPath(text, "/api/auth/me")) CheckDerived(*ours, *joined, "JoinUrlPath");
  CheckDerived(*ours, text + "/api/link/new", "appending a path");
  return 0;
}
