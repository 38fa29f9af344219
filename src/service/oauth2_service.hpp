#pragma once
// Obtains an OAuth2 token through the system browser (authorization code
// with PKCE, the redirect caught by the local WebService) and holds the HTTP
// client through which every call to the service is made.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/handoff.hpp"
#include "core/shell.hpp"
#include "model/records.hpp"
#include "platform/http_client.hpp"
#include "platform/oauth2.hpp"
#include "platform/oauth2_client.hpp"
#include "service/logger_service.hpp"
#include "service/web_service.hpp"

namespace ormelvik::service {

// What a callback hands to the waiting sign-in: a token, or nothing when the
// callback failed.
using TokenOutcome = std::optional<oauth2::Token>;

class Oauth2Service : public HTTPClientProvider {
 public:
  static constexpr std::chrono::seconds kSignInLimit{300};
  static constexpr std::int64_t kResultPageDelayMs = 1500;

  // The built-in client settings: the redirect URI of the local server, the
  // five scopes, and the endpoints of the service at `baseUrl`.
  static oauth2::Config BuiltInConfig(const std::string& baseUrl, const std::string& clientId);

  // `config` holds the built-in client settings (redirect URI, scopes, the
  // default endpoints); `limit` bounds each browser sign-in.
  Oauth2Service(oauth2::Config config, std::shared_ptr<WebService> webService,
                std::shared_ptr<LoggerService> logger, Clock::duration limit = kSignInLimit);

  // One browser sign-in with these endpoints, under `shell.ctx` (cancelling
  // it ends the wait). On success the client is replaced by one for the new
  // token, whose renewals are reported to `onRenewed`.
  Result<oauth2::Token> BeginFlow(const ShellContext& shell,
                                  const std::shared_ptr<model::Oauth2Config>& settings,
                                  oauth2::TokenObserver onRenewed = nullptr);
  // The "/callback" request: checks the state, exchanges the code and hands
  // the outcome to the waiting sign-in. Returns once the sign-in took it, or
  // at once when none waits (the outcome is then dropped). Only the first
  // callback with the sign-in's state is exchanged; later ones (a reload of
  // the tab) get its result, waiting for it while it is under way.
  Status HandleCallback(const ContextPtr& ctx, const std::string& code, const std::string& state);
  // Installs a client for a restored token. Renewals run under `ctx` and go
  // to the token endpoint of `settings` (the session's own service), or of
  // the built-in settings when none are given.
  Status Init(const ContextPtr& ctx, const oauth2::Token& token,
              const std::shared_ptr<model::Oauth2Config>& settings = nullptr,
              oauth2::TokenObserver onRenewed = nullptr);
  // The client for calls to the service; null before any sign-in or restore.
  std::shared_ptr<HttpClient> Client() override;
  // The client becomes a plain one, without authorization.
  void Logout();

 private:
  struct Callback;

  oauth2::Config ConfigFor(const model::Oauth2Config& settings) const;
  // The outcome of the first callback that carried the state: the exchange
  // and the hand-off to the waiting sign-in.
  Status ExchangeAndHandOver(const ContextPtr& ctx, const std::string& code,
                             const std::string& verifier, const oauth2::Config& cfg);
  std::shared_ptr<HttpClient> NewTokenClient(const ContextPtr& renewCtx, const oauth2::Config& config,
                                             const oauth2::Token& token,
                                             oauth2::TokenObserver onRenewed);

  const std::shared_ptr<WebService> webService_;
  const std::shared_ptr<LoggerService> logger_;
  const Clock::duration limit_;
  // Token requests: bounded in time, since renewals run under contexts that
  // may never end.
  const oauth2::TokenEndpoint tokenEndpoint_;
  HandOff<TokenOutcome> token_;

  mutable std::mutex mu_;
  oauth2::Config config_;
  std::string verifier_;
  // The latest sign-in's state and what became of its callback.
  std::shared_ptr<Callback> callback_;
  std::shared_ptr<HttpClient> client_;
};

}  // namespace ormelvik::service
