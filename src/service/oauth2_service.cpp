#include "service/oauth2_service.hpp"

#include <condition_variable>
#include <thread>

#include "core/context_wait.hpp"
#include "platform/base64.hpp"
#include "platform/secure_random.hpp"
#include "platform/url.hpp"

namespace ormelvik::service {

namespace {

using namespace std::chrono_literals;

constexpr auto kTokenRequestLimit = 60s;
// Longer than the local server may wait for the previous sign-in's server
// to give the port up.
constexpr auto kListenWait = 10s;

}  // namespace

struct Oauth2Service::Callback {
  explicit Callback(std::string s) : state(std::move(s)) {}

  const std::string state;
  std::mutex mu;
  std::condition_variable cv;
  bool claimed = false;          // a callback carrying the state arrived
  std::optional<Status> result;  // what became of it
};

oauth2::Config Oauth2Service::BuiltInConfig(const std::string& baseUrl, const std::string& clientId) {
  oauth2::Config c;
  c.ClientID = clientId;
  c.endpoint = {baseUrl + "/oauth2/auth", baseUrl + "/oauth2/token"};
  c.RedirectURL = "http://127.0.0.1:25535/callback";
  c.Scopes = {"email", "profile", "openid", "ov:link:write", "offline_access"};
  return c;
}

Oauth2Service::Oauth2Service(oauth2::Config config, std::shared_ptr<WebService> webService,
                             std::shared_ptr<LoggerService> logger, Clock::duration limit)
    : webService_(std::move(webService)),
      logger_(std::move(logger)),
      limit_(limit),
      tokenEndpoint_{NewCurlHttpClient({.timeout = kTokenRequestLimit, .followRedirects = false}),
                     std::make_shared<oauth2::AuthStyleMemory>()},
      config_(std::move(config)) {}

oauth2::Config Oauth2Service::ConfigFor(const model::Oauth2Config& settings) const {
  std::lock_guard lk(mu_);
  oauth2::Config cfg = config_;
  cfg.ClientID = settings.ClientID;
  cfg.endpoint = {settings.AuthURL, settings.TokenURL};
  return cfg;
}

std::shared_ptr<HttpClient> Oauth2Service::NewTokenClient(const ContextPtr& renewCtx,
                                                          const oauth2::Config& config,
                                                          const oauth2::Token& token,
                                                          oauth2::TokenObserver onRenewed) {
  auto base = NewCurlHttpClient();
  if (!base) return nullptr;
  return std::make_shared<oauth2::TokenClient>(renewCtx, config, token, std::move(base),
                                               tokenEndpoint_, std::move(onRenewed));
}

Result<oauth2::Token> Oauth2Service::BeginFlow(const ShellContext& shell,
                                               const std::shared_ptr<model::Oauth2Config>& settings,
                                               oauth2::TokenObserver onRenewed) {
  if (!settings) return Fail("no oauth configuration provided");
  // Nothing is opened or sent towards endpoints that would carry the code
  // or the token in clear.
  if (auto st = RequireSecureUrl(settings->AuthURL, "authorization endpoint"); !st)
    return std::unexpected(st.error());
  if (auto st = RequireSecureUrl(settings->TokenURL, "token endpoint"); !st)
    return std::unexpected(st.error());
  if (!shell.shell) return Fail("no window shell to open the browser with");
  const ContextPtr& parent = shell.ctx;

  auto verifier = oauth2::GenerateVerifier();
  if (!verifier) return std::unexpected(verifier.error());
  auto stateBytes = SecureRandomBytes(32);
  if (!stateBytes) return std::unexpected(stateBytes.error());
  const std::string state = Base64StdEncode(*stateBytes);

  oauth2::Config cfg;
  {
    std::lock_guard lk(mu_);
    config_.ClientID = settings->ClientID;
    config_.endpoint = {settings->AuthURL, settings->TokenURL};
    verifier_ = *verifier;
    callback_ = std::make_shared<Callback>(state);
    cfg = config_;
  }
  oauth2::Params options{{"code_challenge", oauth2::S256Challenge(*verifier)},
                         {"code_challenge_method", "S256"},
                         {"access_type", "offline"}};
  if (!settings->Audience.empty()) options.emplace_back("audience", settings->Audience);
  const std::string url = oauth2::AuthCodeURL(cfg, state, options);

  auto [limit, release] = Context::WithTimeout(parent, limit_);
  // The server listens before the browser is sent off: a service that still
  // knows the user redirects back at once, and that visit must find this
  // sign-in's server, not a closed port or the previous sign-in's server.
  // When it cannot listen, its error ends the wait below.
  const auto server = webService_->Start(limit);
  const auto errors = server.errors;
  (void)webService_->WaitUntilListening(server.instance, limit, kListenWait);
  shell.shell->OpenURL(url);
  logger_->Debug("Opening ", url);

  // Wait for the first of: the end of `limit`, an outcome from the
  // callback, an error from the server. The server's queue is watched by a
  // thread of its own that ends the wait when an error arrives.
  auto waiting = Context::WithCancel(limit);
  const ContextPtr waitCtx = waiting.first;
  const CancelFunc stopWaiting = waiting.second;
  std::mutex listenMu;
  std::optional<Error> listenError;
  std::thread watcher([&listenMu, &listenError, errors, waitCtx, stopWaiting] {
    auto err = errors->Receive(waitCtx);
    if (!err) return;
    {
      std::lock_guard lk(listenMu);
      listenError = *err;
    }
    stopWaiting();
  });
  auto outcome = token_.Receive(waitCtx);
  stopWaiting();
  watcher.join();

  Result<oauth2::Token> result = Fail("no token provided");
  if (outcome) {
    if (*outcome) {
      auto client = NewTokenClient(Context::Background(), cfg, **outcome, std::move(onRenewed));
      if (client) {
        {
          std::lock_guard lk(mu_);
          client_ = std::move(client);
        }
        shell.shell->ShowWindow();
        result = **outcome;
      } else {
        result = Fail("could not create http client");
      }
    }
    release();
    webService_->Stop(server.instance, Context::Background(), kResultPageDelayMs);
  } else if (std::lock_guard lk(listenMu); listenError) {
    logger_->Error("Cannot start http server");
    result = std::unexpected(*listenError);
  } else {
    webService_->Stop(server.instance, Context::Background(), 0);
    result = std::unexpected(limit->Err().value_or(Error::Canceled()));
  }
  release();
  return result;
}

Status Oauth2Service::HandleCallback(const ContextPtr& ctx, const std::string& code,
                                     const std::string& state) {
  logger_->Debug("Exchanging code for token...");
  std::shared_ptr<Callback> callback;
  std::string verifier;
  oauth2::Config cfg;
  {
    std::lock_guard lk(mu_);
    callback = callback_;
    verifier = verifier_;
    cfg = config_;
  }

  if (!callback || state != callback->state) {
    logger_->Warning("callback state does not match the sign-in's");
    // Ends the waiting sign-in (with no token) rather than leave it to its
    // time limit. Dropped when none waits.
    (void)token_.Send(ctx, TokenOutcome());
    return Fail("state mismatch");
  }
  {
    ContextWait wait(ctx, callback->mu, callback->cv);
    std::unique_lock lk(callback->mu);
    if (callback->claimed) {
      // The code is spent (or being spent) by the first callback: this one
      // gets its result, and starts no exchange of its own.
      if (wait.Until(lk, [&] { return callback->result.has_value(); })) return *callback->result;
      return Fail("no sign-in is waiting for this callback");
    }
    callback->claimed = true;
  }
  Status result = ExchangeAndHandOver(ctx, code, verifier, cfg);
  std::lock_guard lk(callback->mu);
  callback->result = result;
  callback->cv.notify_all();
  return result;
}

Status Oauth2Service::ExchangeAndHandOver(const ContextPtr& ctx, const std::string& code,
                                          const std::string& verifier, const oauth2::Config& cfg) {
  TokenOutcome outcome;
  Status result;
  if (code.empty()) {
    // Nothing to exchange (the user refused access, for one): fail the
    // sign-in at once without a pointless token request.
    logger_->Warning("callback without authorization code");
    result = Fail("no authorization code in the callback");
  } else {
    auto token = oauth2::Exchange(ctx, tokenEndpoint_, cfg, code,
                                  {{"access_type", "offline"}, {"code_verifier", verifier}});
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

Status Oauth2Service::Init(const ContextPtr& ctx, const oauth2::Token& token,
                           const std::shared_ptr<model::Oauth2Config>& settings,
                           oauth2::TokenObserver onRenewed) {
  oauth2::Config cfg;
  if (settings) {
    cfg = ConfigFor(*settings);
  } else {
    std::lock_guard lk(mu_);
    cfg = config_;
  }
  auto client = NewTokenClient(ctx, cfg, token, std::move(onRenewed));
  if (!client) return Fail("could not create http client");
  std::lock_guard lk(mu_);
  client_ = std::move(client);
  return Ok();
}

std::shared_ptr<HttpClient> Oauth2Service::Client() {
  std::lock_guard lk(mu_);
  return client_;
}

void Oauth2Service::Logout() {
  auto plain = NewCurlHttpClient();
  std::lock_guard lk(mu_);
  client_ = std::move(plain);
}

}  // namespace ormelvik::service
