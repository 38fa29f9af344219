#include "platform/http/redirect_policy.hpp"

#include <memory>
#include <utility>

#include "core/ascii_case.hpp"
#include "platform/http/url.hpp"

namespace ormelvik {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<UrlOrigin> OriginOf(CURLU* u) {
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<UrlOrigin> out;
  if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    (void)curl_url_get(u, CURLUPART_HOST, &host, 0);
    std::string h = host ? host : "";
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    out = UrlOrigin{ToLowerAscii(scheme), std::move(h)};
  }
  curl_free(scheme);
  curl_free(host);
  return out;
}

// Where a redirect from `current` to `location` leads, resolved the way
// curl resolves it when it follows; nullopt when it cannot be resolved.
std::optional<std::pair<std::string, UrlOrigin>> ResolveLocation(const std::string& current,
                                                                 const std::string& location) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, current.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
          CURLUE_OK)
    return std::nullopt;
  auto origin = OriginOf(u.get());
  char* full = nullptr;
  if (!origin || curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return std::nullopt;
  std::pair<std::string, UrlOrigin> out{full, std::move(*origin)};
  curl_free(full);
  return out;
}

bool StartsOnLoopbackHttp(const std::optional<UrlOrigin>& start) {
  return start && start->scheme == "http" && IsLoopbackHost(start->host);
}

}  // namespace

std::optional<UrlOrigin> OriginOf(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return OriginOf(u.get());
}

void SetRedirects(CURL* h, RedirectWatch& watch, const std::string& url, bool follow) {
  watch.follow = follow;
  watch.start = OriginOf(url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   StartsOnLoopbackHttp(watch.start) ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
}

Status CheckRedirect(const RedirectWatch& watch, const std::string& current) {
  if (!watch.follow || watch.status < 300 || watch.status > 399 || watch.status == 304 || !watch.location)
    return Ok();
  auto fromOrigin = OriginOf(current);
  auto to = ResolveLocation(current, *watch.location);
  if (!to || !fromOrigin) return Fail("cannot follow the redirect to \"" + *watch.location + "\"");
  if (watch.start && RedirectAllowed(*watch.start, *fromOrigin, to->second)) return Ok();
  return Fail("refusing to follow the redirect to \"" + to->first + "\": only https" +
              (StartsOnLoopbackHttp(watch.start)
                   ? std::string(", or plain http between loopback addresses,")
                   : std::string()) +
              " may follow");
}

bool RedirectAllowed(const UrlOrigin& start, const UrlOrigin& from, const UrlOrigin& to) {
  if (to.scheme == "https") return true;
  return to.scheme == "http" && IsLoopbackHost(to.host) && start.scheme == "http" &&
         IsLoopbackHost(start.host) && from.scheme == "http";
}

}  // namespace ormelvik
