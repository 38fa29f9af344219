#pragma once
// The HTTP client the services use. A request runs under a Context: when the
// context ends the transfer is aborted at once and Do fails with the
// context's error (wrapped), not at the next timeout.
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
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // in the order received; names as the server sent them
  std::string body;  // whole, unless the request streamed it to a sink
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
  // default (up to 10 redirects); off means a 3xx answer is returned as is.
  virtual void SetFollowRedirects(bool follow) = 0;
};

// The plain client over libcurl. TLS verification stays on. `timeout`, when
// set, bounds each request from its start to the end of the answer's body.
std::shared_ptr<HttpClient> NewCurlHttpClient(
    std::optional<Clock::duration> timeout = std::nullopt);

// Gives the client for calls to the service (the signed-in one).
class HTTPClientProvider {
 public:
  virtual ~HTTPClientProvider() = default;
  // nullptr when there is none (not signed in).
  virtual std::shared_ptr<HttpClient> Client() = 0;
};

}  // namespace ormelvik
