#include "platform/oauth2/oauth2_client.hpp"

#include <algorithm>

#include "core/ascii_case.hpp"
#include "core/try.hpp"
#include "platform/http/url.hpp"

namespace ormelvik::oauth2 {

TokenClient::TokenClient(ContextPtr renewCtx, Config config, Token token, std::shared_ptr<HttpClient> base,
                         TokenEndpoint endpoint, TokenObserver onRenewed)
    : renewCtx_(std::move(renewCtx)),
      config_(std::move(config)),
      base_(std::move(base)),
      endpoint_(std::move(endpoint)),
      onRenewed_(std::move(onRenewed)),
      token_(std::move(token)) {}

void TokenClient::SetFollowRedirects(bool follow) { base_->SetFollowRedirects(follow); }

Token TokenClient::CurrentToken() const {
  std::lock_guard lk(mu_);
  return token_;
}

Result<Token> TokenClient::ValidToken(const ContextPtr& ctx) {
  std::lock_guard lk(mu_);
  if (token_.Valid(Now())) return token_;
  if (token_.RefreshToken.empty())
    return std::unexpected(Error::NotSignedIn("oauth2: token expired and refresh token is not set"));
  // The renewal belongs to the client, but nobody waits for it once the
  // request that needed it has ended.
  auto [renewal, cancel] = Context::WithCancel(renewCtx_);
  OnDoneGuard follow(ctx, cancel);
  auto renewed = Refresh(renewal, endpoint_, config_, token_.RefreshToken);
  cancel();
  ORMELVIK_TRY(renewed);
  token_ = *renewed;
  if (onRenewed_) onRenewed_(token_);
  return token_;
}

Result<HttpResponse> TokenClient::Do(const ContextPtr& ctx, const HttpRequest& req) {
  ORMELVIK_TRY_WRAP(RequireSecureUrl(req.url, "request URL"), "refusing to send the token");
  auto token = ValidToken(ctx);
  ORMELVIK_TRY(token);
  HttpRequest withToken = req;
  std::erase_if(withToken.headers,
                [](const auto& h) { return EqualsIgnoreCase(h.first, "Authorization"); });
  withToken.headers.emplace_back("Authorization", token->Type() + " " + token->AccessToken);
  return base_->Do(ctx, withToken);
}

}  // namespace ormelvik::oauth2
