#pragma once
// Signs the user in through the system browser: the authorization code with
// PKCE, the redirect caught by the local WebService, the code exchanged for a
// token that the SignedInClient then carries on every call.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/handoff.hpp"
#include "core/shell.hpp"
#include "model/records.hpp"
#include "platform/oauth2/oauth2.hpp"
#include "service/logger_service.hpp"
#include "service/signin/signed_in_client.hpp"
#include "service/signin/web_service.hpp"

namespace ormelvik::service {

// What a callback hands to the waiting sign-in: a token, or nothing when the
// callback failed.
using TokenOutcome = std::optional<oauth2::Token>;

class Oauth2Service {
 public:
  static constexpr std::chrono::seconds kSignInLimit{300};
  static constexpr std::int64_t kResultPageDelayMs = 1500;

  // The built-in client settings: the redirect URI of the local server, the
  // five scopes, and the endpoints of the service at `baseUrl`.
  static oauth2::Config BuiltInConfig(const std::string& baseUrl, const std::string& clientId);

  // `builtIn` holds the built-in client settings (redirect URI, scopes, the
  // default endpoints); a sign-in's token goes to `signedIn`; `limit`
  // bounds each browser sign-in.
  Oauth2Service(oauth2::Config builtIn, std::shared_ptr<WebService> webService,
                std::shared_ptr<SignedInClient> signedIn, std::shared_ptr<LoggerService> logger,
                Clock::duration limit = kSignInLimit);

  // The built-in client settings with the client id and endpoints of
  // `settings`; the built-in ones alone when there are none.
  oauth2::Config ConfigFor(const std::shared_ptr<model::Oauth2Config>& settings) const;

  // One browser sign-in with these endpoints, under `shell.ctx` (cancelling
  // it ends the wait). On success the signed-in client carries the new
  // token, whose renewals are reported to `onRenewed`.
  Result<oauth2::Token> BeginFlow(const ShellContext& shell,
                                  const std::shared_ptr<model::Oauth2Config>& settings,
                                  oauth2::TokenObserver onRenewed = nullptr);
  // The "/callback" request: checks the state, exchanges the code and hands
  // the outcome to the waiting sign-in. Returns once the sign-in took it, or
  // at once when none waits (the outcome is then dropped). A callback
  // without the sign-in's state fails alone and leaves the sign-in waiting.
  // Only the first callback with the sign-in's state is exchanged; later
  // ones (a reload of the tab) get its result, waiting for it while it is
  // under way.
  Status HandleCallback(const ContextPtr& ctx, const std::string& code, const std::string& state);

 private:
  struct Attempt;
  // What ended the wait for the browser: the callback's outcome, the
  // server's error, or neither when the sign-in ended or ran out of time.
  struct Arrival {
    std::optional<TokenOutcome> outcome;
    std::optional<Error> serverError;
  };

  Result<std::shared_ptr<Attempt>> NewAttempt(const std::shared_ptr<model::Oauth2Config>& settings) const;
  // Until the sign-in's own server listens on the port; its listening error
  // otherwise, or the sign-in's end.
  Status AwaitListening(const WebService::Started& server, const ContextPtr& limit);
  Arrival AwaitCallback(const ContextPtr& limit, ServerErrors& serverErrors);
  Result<oauth2::Token> Adopt(const ShellContext& shell, const oauth2::Config& config,
                              const oauth2::Token& token, oauth2::TokenObserver onRenewed);
  // The outcome of the first callback that carried the state: the exchange
  // and the hand-off to the waiting sign-in.
  Status ExchangeAndHandOver(const ContextPtr& ctx, const std::string& code, const Attempt& attempt);

  const oauth2::Config builtIn_;
  const std::shared_ptr<WebService> webService_;
  const std::shared_ptr<SignedInClient> signedIn_;
  const std::shared_ptr<LoggerService> logger_;
  const Clock::duration limit_;
  HandOff<TokenOutcome> token_;

  std::mutex mu_;
  // The latest sign-in: what its callback must carry and what became of it.
  std::shared_ptr<Attempt> attempt_;
};

}  // namespace ormelvik::service
