#pragma once
// The HTTP client for calls to the service once signed in: it puts the token
// into every request's "Authorization" header and, when the access token has
// expired, first renews it with the refresh token.
#include <functional>
#include <memory>
#include <mutex>

#include "core/context.hpp"
#include "platform/http/http_client.hpp"
#include "platform/oauth2/oauth2.hpp"
#include "platform/oauth2/oauth2_token.hpp"

namespace ormelvik::oauth2 {

// Told of every renewed token, in the order of the renewals.
using TokenObserver = std::function<void(const Token&)>;

class TokenClient : public HttpClient {
 public:
  // `config` is kept: renewals go to the token endpoint of the sign-in that
  // issued the token, whatever sign-in is attempted later. Renewals run
  // under `renewCtx` and also end with the request that needed them.
  TokenClient(ContextPtr renewCtx, Config config, Token token, std::shared_ptr<HttpClient> base,
              TokenEndpoint endpoint, TokenObserver onRenewed);

  // Refuses to send the token anywhere but over https or to a loopback host.
  Result<HttpResponse> Do(const ContextPtr& ctx, const HttpRequest& req) override;
  void SetFollowRedirects(bool follow) override;

  Token CurrentToken() const;

 private:
  // The token to send, renewed first when it has expired.
  Result<Token> ValidToken(const ContextPtr& ctx);

  const ContextPtr renewCtx_;
  const Config config_;
  const std::shared_ptr<HttpClient> base_;
  const TokenEndpoint endpoint_;
  const TokenObserver onRenewed_;

  // Held across a renewal: concurrent requests wait for one renewal instead
  // of each spending the refresh token.
  mutable std::mutex mu_;
  Token token_;
};

}  // namespace ormelvik::oauth2
