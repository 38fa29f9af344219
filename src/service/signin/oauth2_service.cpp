#include "service/signin/oauth2_service.hpp"

#include <condition_variable>

#include "core/context_wait.hpp"
#include "core/thread_group.hpp"
#include "core/try.hpp"
#include "platform/base64.hpp"
#include "platform/http/url.hpp"
#include "platform/secure_random.hpp"

namespace ormelvik::service {

namespace {

using namespace std::chrono_literals;

// Longer than the local server may wait for the previous sign-in's server
// to give the port up.
constexpr auto kListenWait = 10s;

// The address the browser is sent to: the code challenge of the attempt's
// verifier, and the audience when the settings name one.
std::string BrowserUrl(const oauth2::Config& config, const std::string& state, const std::string& verifier,
                       const std::string& audience) {
  oauth2::Params options{{"code_challenge", oauth2::S256Challenge(verifier)},
                         {"code_challenge_method", "S256"},
                         {"access_type", "offline"}};
  if (!audience.empty()) options.emplace_back("audience", audience);
  return oauth2::AuthCodeUrl(config, state, options);
}

}  // namespace

// One browser sign-in's own values, and what became of its callback.
struct Oauth2Service::Attempt {
  Attempt(std::string s, std::string v, oauth2::Config c)
      : state(std::move(s)), verifier(std::move(v)), config(std::move(c)) {}

  const std::string state;
  const std::string verifier;
  const oauth2::Config config;

  std::mutex mu;
  std::condition_variable cv;
  bool claimed = false;          // a callback carrying the state arrived
  std::optional<Status> result;  // what became of it
};

oauth2::Config Oauth2Service::BuiltInConfig(const std::string& baseUrl, const std::string& clientId) {
  oauth2::Config c;
  c.ClientID = clientId;
  c.endpoint = {baseUrl + "/oauth2/auth", baseUrl + "/oauth2/token"};
  c.RedirectUrl = "http://127.0.0.1:25535/callback";
  c.Scopes = {"email", "profile", "openid", "ov:link:write", "offline_access"};
  return c;
}

Oauth2Service::Oauth2Service(oauth2::Config builtIn, std::shared_ptr<WebService> webService,
                             std::shared_ptr<SignedInClient> signedIn,
                             std::shared_ptr<LoggerService> logger, Clock::duration limit)
    : builtIn_(std::move(builtIn)),
      webService_(std::move(webService)),
      signedIn_(std::move(signedIn)),
      logger_(std::move(logger)),
      limit_(limit) {}

oauth2::Config Oauth2Service::ConfigFor(const std::shared_ptr<model::Oauth2Config>& settings) const {
  oauth2::Config cfg = builtIn_;
  if (settings) {
    cfg.ClientID = settings->ClientID;
    cfg.endpoint = {settings->AuthURL, settings->TokenURL};
  }
  return cfg;
}

Result<std::shared_ptr<Oauth2Service::Attempt>> Oauth2Service::NewAttempt(
    const std::shared_ptr<model::Oauth2Config>& settings) const {
  auto verifier = oauth2::GenerateVerifier();
  ORMELVIK_TRY(verifier);
  auto stateBytes = SecureRandomBytes(32);
  ORMELVIK_TRY(stateBytes);
  return std::make_shared<Attempt>(Base64StdEncode(*stateBytes), std::move(*verifier), ConfigFor(settings));
}

Result<oauth2::Token> Oauth2Service::BeginFlow(const ShellContext& shell,
                                               const std::shared_ptr<model::Oauth2Config>& settings,
                                               oauth2::TokenObserver onRenewed) {
  if (!settings) return Fail("no oauth configuration provided");
  // Nothing is opened or sent towards endpoints that would carry the code
  // or the token in clear.
  ORMELVIK_TRY(RequireSecureUrl(settings->AuthURL, "authorization endpoint"));
  ORMELVIK_TRY(RequireSecureUrl(settings->TokenURL, "token endpoint"));
  if (!shell.shell) return Fail("no window shell to open the browser with");

  auto attempt = NewAttempt(settings);
  ORMELVIK_TRY(attempt);
  {
    std::lock_guard lk(mu_);
    attempt_ = *attempt;
  }
  const Attempt& current = **attempt;
  const std::string url = BrowserUrl(current.config, current.state, current.verifier, settings->Audience);

  auto [limit, release] = Context::WithTimeout(shell.ctx, limit_);
  // The server listens before the browser is sent off: a service that still
  // knows the user redirects back at once, and that visit must find this
  // sign-in's server, not a closed port or the previous sign-in's server.
  // Whoever else holds the port would receive the code and the state, so
  // the browser is not sent off at all unless this sign-in's server listens.
  const auto server = webService_->Start(limit);
  if (auto listening = AwaitListening(server, limit); !listening) {
    release();
    return std::unexpected(listening.error());
  }
  shell.shell->OpenUrl(url);
  logger_->Debug("Opening ", url);

  const Arrival arrival = AwaitCallback(limit, *server.errors);
  Result<oauth2::Token> result = Fail("no token provided");
  if (arrival.outcome) {
    if (*arrival.outcome) result = Adopt(shell, current.config, **arrival.outcome, std::move(onRenewed));
    release();
    // The browser still loads the result page's assets for a moment.
    webService_->Stop(server.instance, Context::Background(), kResultPageDelayMs);
  } else if (arrival.serverError) {
    logger_->Error("Cannot start http server");
    result = std::unexpected(*arrival.serverError);
  } else {
    webService_->Stop(server.instance, Context::Background(), 0);
    result = std::unexpected(limit->Err().value_or(Error::Canceled()));
  }
  release();
  return result;
}

Status Oauth2Service::AwaitListening(const WebService::Started& server, const ContextPtr& limit) {
  auto [wait, endWait] = Context::WithTimeout(limit, kListenWait);
  if (webService_->WaitUntilListening(server.instance, wait, kListenWait)) {
    endWait();
    return {};
  }
  // A run that could not bind hands its error over right after giving up.
  auto failure = server.errors->Receive(wait);
  endWait();
  if (failure) {
    logger_->Error("Cannot start http server");
    return std::unexpected(*failure);
  }
  // Still waiting for the port, or the sign-in ended: the run must not
  // start listening after the sign-in gave up on it.
  webService_->Stop(server.instance, Context::Background(), 0);
  if (auto err = limit->Err()) return std::unexpected(*err);
  return Fail("the sign-in's callback server did not start listening");
}

Oauth2Service::Arrival Oauth2Service::AwaitCallback(const ContextPtr& limit, ServerErrors& serverErrors) {
  // A wait takes one queue at a time: the server's is watched by a thread of
  // its own, which ends the wait on the callback's queue when an error
  // arrives. Joined before the arrival is read.
  auto waiting = Context::WithCancel(limit);
  const ContextPtr waitCtx = waiting.first;
  const CancelFunc stopWaiting = waiting.second;
  Arrival arrival;
  ThreadGroup watcher;
  watcher.Spawn([&serverErrors, &arrival, waitCtx, stopWaiting] {
    auto err = serverErrors.Receive(waitCtx);
    if (!err) return;
    arrival.serverError = *err;
    stopWaiting();
  });
  auto outcome = token_.Receive(waitCtx);
  stopWaiting();
  watcher.Join();
  if (outcome) arrival.outcome = std::move(*outcome);
  return arrival;
}

// The new token is the one every call carries from now on, and the window
// comes back in front of the browser.
Result<oauth2::Token> Oauth2Service::Adopt(const ShellContext& shell, const oauth2::Config& config,
                                           const oauth2::Token& token, oauth2::TokenObserver onRenewed) {
  ORMELVIK_TRY(signedIn_->UseToken(Context::Background(), config, token, std::move(onRenewed)));
  shell.shell->ShowWindow();
  return token;
}

Status Oauth2Service::HandleCallback(const ContextPtr& ctx, const std::string& code,
                                     const std::string& state) {
  logger_->Debug("Exchanging code for token...");
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard lk(mu_);
    attempt = attempt_;
  }

  if (!attempt || state != attempt->state) {
    // Not this sign-in's redirect: any page open in the browser can request
    // the callback address, and it must not end the sign-in the user is
    // still busy with. That request gets the error page, nothing more.
    logger_->Warning("callback state does not match the sign-in's");
    return Fail("state mismatch");
  }
  {
    ContextWait wait(ctx, attempt->mu, attempt->cv);
    std::unique_lock lk(attempt->mu);
    if (attempt->claimed) {
      // The code is spent (or being spent) by the first callback: this one
      // gets its result, and starts no exchange of its own.
      if (wait.Until(lk, [&] { return attempt->result.has_value(); })) return *attempt->result;
      return Fail("no sign-in is waiting for this callback");
    }
    attempt->claimed = true;
  }
  Status result = ExchangeAndHandOver(ctx, code, *attempt);
  std::lock_guard lk(attempt->mu);
  attempt->result = result;
  attempt->cv.notify_all();
  return result;
}

Status Oauth2Service::ExchangeAndHandOver(const ContextPtr& ctx, const std::string& code,
                                          const Attempt& attempt) {
  TokenOutcome outcome;
  Status result;
  if (code.empty()) {
    // Nothing to exchange (the user refused access, for one): fail the
    // sign-in at once without a pointless token request.
    logger_->Warning("callback without authorization code");
    result = Fail("no authorization code in the callback");
  } else {
    auto token = oauth2::Exchange(ctx, signedIn_->TokenRequests(), attempt.config, code,
                                  {{"access_type", "offline"}, {"code_verifier", attempt.verifier}});
    if (token) {
      outcome = std::move(*token);
    } else {
      logger_->Warning(token.error());
      result = std::unexpected(token.error());
    }
  }
  // Ends with the request's context, which ends with the sign-in: when no
  // sign-in waits any more the outcome is dropped here.
  if (auto sent = token_.Send(ctx, std::move(outcome)); !sent && result)
    result = Fail("no sign-in is waiting for this callback");
  return result;
}

}  // namespace ormelvik::service
