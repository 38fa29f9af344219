#pragma once
// The HTTP client the services use. A request runs under a Context: when the
// context ends the transfer is aborted at once and Do fails with the
// context's error (wrapped), not at the next timeout. Apart from that, no
// request waits for good: connecting, a connection on which nothing moves
// and an answer that never comes each have a limit of their own. A peer that
// keeps a connection barely alive (a byte now and then) is ended only by an
// overall limit, the request's or the client's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace ormelvik {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Reads the next bytes of a request body into `buf`; returns 0 at the end.
using BodySource = std::function<Result<std::size_t>(std::span<char> buf)>;
// Takes the next bytes of an answer's body as they arrive; an error aborts
// the transfer and becomes the request's error (as its cause).
using BodySink = std::function<Status(std::string_view bytes)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Either a streamed body with an exact length (sent with that
  // Content-Length, never chunked; a source that ends early or delivers more
  // fails the request) ...
  BodySource body;
  std::int64_t contentLength = 0;
  // ... or a body held in memory (used when `body` is empty).
  std::optional<std::string> bodyText;
  // When set, the answer's body streams into this sink instead of being
  // collected in HttpResponse::body (which then stays empty).
  BodySink responseSink;
  // A 3xx answer is returned as it is, whatever the client's policy: for
  // requests whose body must reach the address they name and no other.
  bool noRedirects = false;
  // When set, bounds this request from its start to the end of the answer,
  // in place of the client's timeout. For the short calls that share a
  // client with uploads, which may rightly take hours and keep only the
  // stall limits.
  std::optional<Clock::duration> timeout = std::nullopt;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // in the order received; names as the server sent them
  std::string body;     // whole, unless the request streamed it to a sink
  // First value of a header, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the whole answer (or streams its body into
  // the request's responseSink). A non-2xx status is an answer, not an error.
  virtual Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) = 0;
  // Redirect policy for every later request through this client. On by
  // default (up to 10 redirects, see RedirectAllowed); off means a 3xx
  // answer is returned as is.
  virtual void SetFollowRedirects(bool follow) = 0;
};

struct HttpClientOptions {
  // Name lookup, TCP and TLS set-up together.
  Clock::duration connectLimit = std::chrono::seconds(30);
  // Once connected, no byte moving either way for this long ends the
  // request. Time spent waiting on the request's own body source does not
  // count: a page that feeds slowly is not a dead network.
  Clock::duration stallLimit = std::chrono::seconds(60);
  // Once the whole request body is sent, how long the service may work on
  // it before the first byte of its answer (a large upload is stored and
  // measured before the answer comes). TCP keep-alive meanwhile notices a
  // peer that is gone.
  Clock::duration answerLimit = std::chrono::minutes(5);
  // When set, bounds each request from its start to the end of the answer,
  // unless the request sets a timeout of its own.
  std::optional<Clock::duration> timeout = std::nullopt;
  // Answers collected in memory (no responseSink) larger than this fail.
  std::size_t maxBodyBytes = std::size_t{4} << 20;
  // The redirect policy the client starts with.
  bool followRedirects = true;
  // A PEM file of the certificates to trust instead of the system's; empty
  // for the system's.
  std::string caFile = {};
  // Names resolved to fixed addresses, as "host:port:address" (curl's
  // resolve list): lets a test give a service a name of its own.
  std::vector<std::string> resolve = {};
};

// The plain client over libcurl. TLS verification stays on.
std::shared_ptr<HttpClient> NewCurlHttpClient(HttpClientOptions options = {});

// Where a request is, as far as the redirect rule cares.
struct UrlOrigin {
  std::string scheme;  // lower case
  std::string host;    // without the brackets of an IPv6 address
};

// Whether a request that started at `start` may follow a redirect from
// `from` to `to`: to https always; to plain http only on a loopback host,
// when the request started on plain http on a loopback host and has not
// gone through https since. Never from https down to http.
bool RedirectAllowed(const UrlOrigin& start, const UrlOrigin& from, const UrlOrigin& to);

// A peer's answer body used as an error's text, which may reach the page:
// at most `max` bytes, cut at a UTF-8 character boundary, with "…" marking
// the cut.
inline constexpr std::size_t kMaxErrorText = 1024;
std::string AnswerErrorText(std::string_view body, std::size_t max = kMaxErrorText);

// Gives the client for calls to the service (the signed-in one).
class HTTPClientProvider {
 public:
  virtual ~HTTPClientProvider() = default;
  // nullptr when there is none (not signed in).
  virtual std::shared_ptr<HttpClient> Client() = 0;
};

}  // namespace ormelvik
