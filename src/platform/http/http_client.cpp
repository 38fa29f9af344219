// The client's public entry: each request runs as one CurlTransfer (the
// driver, curl_transfer.hpp) under the client's options and its redirect
// switch; its errors get the request's name in front.
#include "platform/http/http_client.hpp"

#include <atomic>
#include <utility>

#include "core/ascii_case.hpp"
#include "platform/http/curl_transfer.hpp"

namespace ormelvik {

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

namespace {

// "Post \"http://host/path\"": the prefix of every error of a request.
std::string ErrorPrefix(const std::string& method, const std::string& url) {
  std::string m = ToLowerAscii(method);
  if (m.empty()) m = "get";
  if (m.front() >= 'a' && m.front() <= 'z') m.front() = static_cast<char>(m.front() - 'a' + 'A');
  return m + " \"" + url + "\"";
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options)
      : options_(std::move(options)), follow_(options_.followRedirects) {
    EnsureCurlGlobalInit();
  }

  void SetFollowRedirects(bool follow) override { follow_.store(follow); }

  Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) override {
    const std::string prefix = ErrorPrefix(req.method, req.url);
    auto fail = [&](const Error& cause) { return std::unexpected(Error::Wrap(prefix, cause)); };
    if (auto err = ctx->Err()) return fail(*err);
    CurlTransfer transfer(ctx, options_);
    if (auto st = transfer.Prepare(req, follow_.load()); !st) return fail(st.error());
    auto answer = transfer.Perform();
    if (!answer) return fail(answer.error());
    return answer;
  }

 private:
  const HttpClientOptions options_;
  std::atomic<bool> follow_;
};

}  // namespace

std::shared_ptr<HttpClient> NewCurlHttpClient(HttpClientOptions options) {
  return std::make_shared<CurlHttpClient>(std::move(options));
}

std::string AnswerErrorText(std::string_view body, std::size_t max) {
  if (body.size() <= max) return std::string(body);
  std::size_t cut = max;
  // Back to the first byte of a character: never half a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "…";
}

}  // namespace ormelvik
