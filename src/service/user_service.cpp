#include "service/user_service.hpp"

#include "core/json_mapping.hpp"
#include "core/try.hpp"
#include "platform/http/url.hpp"

namespace ormelvik::service {

UserService::UserService(std::shared_ptr<HTTPClientProvider> clientProvider,
                         std::shared_ptr<SessionService> sessions,
                         std::shared_ptr<UserConfigService> userConfig, Clock::duration queryLimit)
    : clientProvider_(std::move(clientProvider)),
      sessions_(std::move(sessions)),
      userConfig_(std::move(userConfig)),
      queryLimit_(queryLimit) {}

std::string UserService::BaseUrl() const {
  if (auto current = sessions_->Current()) return current->BaseUrl;
  auto config = userConfig_->Config();
  return config.DefaultRemote ? config.DefaultRemote->BaseUrl : std::string();
}

Result<model::User> UserService::User(const ContextPtr& ctx) {
  const std::string base = BaseUrl();
  auto client = clientProvider_->Client();
  if (!client) return std::unexpected(Error::NotSignedIn("nil client from provider"));
  auto url = JoinUrlPath(base, "/api/auth/me");
  ORMELVIK_TRY(url);

  HttpRequest req;
  req.method = "GET";
  req.url = *url;
  req.headers.emplace_back("Accept", "application/json");
  // The signed-in client also carries uploads, so the limit is this
  // request's, not the client's.
  req.timeout = queryLimit_;
  // The 303 below is the service's migration signal: it must reach us as
  // the answer, so redirects are never followed on this (shared) client.
  client->SetFollowRedirects(false);
  auto res = client->Do(ctx, req);
  ORMELVIK_TRY(res);

  if (res->status == 303) {
    std::string location = res->Header("Location").value_or("");
    const auto first = location.find_first_not_of('/');
    location = first == std::string::npos
                   ? std::string()
                   : location.substr(first, location.find_last_not_of('/') - first + 1);
    // A 303 that names no new base URL cannot move the account anywhere.
    if (location.empty()) return Fail("account moved without a new base URL");
    return std::unexpected(Error::Migrated(location));
  }
  if (res->status == 200) return json::Decode<model::User>(res->body);
  // The body is the error's text; the page gets it, so not without bound.
  if (res->status == 401) return std::unexpected(Error::NotSignedIn(AnswerErrorText(res->body)));
  return Fail(AnswerErrorText(res->body));
}

}  // namespace ormelvik::service
