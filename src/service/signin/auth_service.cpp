#include "service/signin/auth_service.hpp"

#include "core/try.hpp"
#include "platform/http/url.hpp"
#include "platform/uuid.hpp"
#include "service/signin/stored_token.hpp"

namespace ormelvik::service {

AuthService::AuthService(std::shared_ptr<SecureStorageInterface> secrets,
                         std::shared_ptr<SessionService> sessions,
                         std::shared_ptr<Oauth2Service> oauth2Service,
                         std::shared_ptr<SignedInClient> signedIn, std::shared_ptr<UserService> userService,
                         std::shared_ptr<UserConfigService> userConfigService,
                         std::shared_ptr<LoggerService> logger)
    : sessions_(std::move(sessions)),
      oauth2Service_(std::move(oauth2Service)),
      signedIn_(std::move(signedIn)),
      userService_(std::move(userService)),
      userConfigService_(std::move(userConfigService)),
      logger_(std::move(logger)),
      store_(std::make_shared<TokenStore>()) {
  store_->secrets = std::move(secrets);
  store_->logger = logger_;
}

std::shared_ptr<model::Oauth2Config> AuthService::SettingsFor(std::string& baseUrl) const {
  const auto remote = userConfigService_->Config().DefaultRemote;
  const std::string remoteBase = remote ? remote->BaseUrl : std::string();
  auto settings = remote && remote->Oauth2Config
                      ? std::make_shared<model::Oauth2Config>(*remote->Oauth2Config)
                      : nullptr;
  if (!baseUrl.empty() && baseUrl != remoteBase) {
    if (!settings) settings = std::make_shared<model::Oauth2Config>();
    settings->Audience = baseUrl;
    settings->AuthURL = baseUrl + "/oauth2/auth";
    settings->TokenURL = baseUrl + "/oauth2/token";
  } else {
    baseUrl = remoteBase;
  }
  return settings;
}

TokenAddresses AuthService::AddressesFor(const model::SessionPtr& session) const {
  std::string baseUrl = session ? session->BaseUrl : std::string();
  auto settings = SettingsFor(baseUrl);
  return {baseUrl, oauth2Service_->ConfigFor(settings).endpoint.TokenURL};
}

oauth2::TokenObserver AuthService::ObserverFor(const std::shared_ptr<TokenBinding>& binding) const {
  std::weak_ptr<TokenBinding> weak = binding;
  return [store = store_, weak](const oauth2::Token& token) {
    auto b = weak.lock();
    if (!b) return;
    std::lock_guard lk(store->mu);
    b->renewed = token;
    if (store->active == b) store->StoreLocked(b, token);
  };
}

void AuthService::TokenStore::StoreLocked(const std::shared_ptr<TokenBinding>& binding,
                                          const oauth2::Token& token) {
  active = binding;
  WriteLocked(StoredToken{token, binding->sessionId, binding->issuedFor});
}

void AuthService::TokenStore::WriteLocked(const StoredToken& stored) {
  auto st = secrets->Set(kStorageService, kStorageUser, EncodeStoredToken(stored));
  if (st) {
    keyringStatus = "kept";
    return;
  }
  logger->Error("Cant save token");
  logger->Error("Token kept for this run only:", st.error());
  keyringStatus = st.error().Is(ErrorKind::NoKeyring) ? "no-keyring" : "not-kept";
}

std::string AuthService::KeyringStatus() const {
  // Asked before the lock, which a write waiting on the keyring holds.
  if (store_->secrets->Waiting()) return "locked";
  std::lock_guard lk(store_->mu);
  return store_->keyringStatus;
}

Result<model::SessionPtr> AuthService::Login(const ShellContext& shell, const dto::LoginOptions& options) {
  const ContextPtr& ctx = shell.ctx;

  model::SessionPtr session;
  std::string baseUrl = options.BaseUrl;
  if (!options.SId.empty()) {
    if ((session = sessions_->Get(options.SId))) baseUrl = session->BaseUrl;
  }
  auto settings = SettingsFor(baseUrl);
  // The user query and every later call carry the token to this base URL.
  if (auto st = RequireSecureUrl(baseUrl, "base URL"); !st) {
    logger_->Warning(st.error());
    return std::unexpected(st.error());
  }

  // Holds the session the token belongs to once it is stored; until then a
  // renewal is only remembered. The token is issued for the addresses of
  // this flow, whatever the configuration says once it ends.
  auto binding = std::make_shared<TokenBinding>();
  binding->issuedFor = {baseUrl, oauth2Service_->ConfigFor(settings).endpoint.TokenURL};
  auto token = oauth2Service_->BeginFlow(ShellContext{ctx, shell.shell}, settings, ObserverFor(binding));
  if (!token) {
    logger_->Warning(token.error());
    return std::unexpected(token.error());
  }

  if (!session) {
    auto id = NewUUID();
    ORMELVIK_TRY(id);
    session = std::make_shared<model::Session>();
    session->Id = *id;
    session->BaseUrl = baseUrl;
  }
  sessions_->SetCurrent(session);

  auto user = userService_->User(ctx);
  if (!user) {
    logger_->Warning(user.error());
    return std::unexpected(user.error());
  }
  session =
      sessions_->Change(session, [&](model::Session& s) { s.User = std::make_shared<model::User>(*user); });

  if (auto found = sessions_->FindByEmailAndBaseUrl(user->Email, baseUrl)) {
    if (found != session) {
      const model::Session signedIn = *session;
      found = sessions_->Change(found, [&](model::Session& s) {
        s.Id = signedIn.Id;
        s.User = signedIn.User;
        s.BaseUrl = signedIn.BaseUrl;
      });
      // The list entry is the account from now on, so that later changes
      // of the current session reach the list.
      session = sessions_->SetCurrent(found);
    }
  } else {
    sessions_->Add(session);
  }
  sessions_->Save();

  {
    std::lock_guard lk(store_->mu);
    binding->sessionId = session->Id;
    store_->StoreLocked(binding, binding->renewed.value_or(*token));
  }
  return session;
}

Status AuthService::Migrate(const std::string& url) {
  if (auto current = sessions_->Current())
    sessions_->Change(current, [&](model::Session& s) { s.BaseUrl = url; });
  sessions_->Save();
  return Ok();
}

Status AuthService::Init(const ContextPtr& ctx) {
  sessions_->Load(ctx);
  auto text = store_->secrets->Get(kStorageService, kStorageUser);
  if (!text) {
    logger_->Debug("No access token in secure storage");
    return std::unexpected(text.error());
  }
  auto stored = DecodeStoredToken(*text);
  ORMELVIK_TRY(stored);

  // The page may rewrite the configuration, so the addresses it names now
  // are no proof of where the token was issued: it goes only where it was.
  auto session = sessions_->Get(stored->SessionId);
  const TokenAddresses addresses = AddressesFor(session);
  if (stored->IssuedFor && *stored->IssuedFor != addresses) {
    // At the level the program writes: the user is signed out without
    // having asked for it, and this says why.
    const bool baseUrlMoved = stored->IssuedFor->BaseUrl != addresses.BaseUrl;
    logger_->Error(std::string("Stored token not restored: it was issued for another ") +
                   (baseUrlMoved ? "base URL" : "token endpoint"));
    // Never sent again, so not kept either; unless a sign-in has already
    // stored a token of its own.
    std::lock_guard lk(store_->mu);
    if (!store_->active) {
      if (auto st = store_->secrets->Set(kStorageService, kStorageUser, ""); !st)
        logger_->Error("Cant save token");
    }
    return Fail("stored token was issued for another service");
  }

  auto current = sessions_->SetCurrent(session);
  // Renewals go to the token endpoint of the service the session lives on.
  std::string baseUrl = current ? current->BaseUrl : std::string();
  auto settings = SettingsFor(baseUrl);

  auto binding = std::make_shared<TokenBinding>();
  binding->sessionId = stored->SessionId;
  binding->issuedFor = addresses;
  {
    std::lock_guard lk(store_->mu);
    // A sign-in that stored its token meanwhile keeps the entry.
    if (!store_->active) {
      store_->active = binding;
      // An item of an earlier version takes the addresses it is used with
      // now, once: from then on they are its own.
      if (!stored->IssuedFor) store_->WriteLocked(StoredToken{stored->Token, stored->SessionId, addresses});
    }
  }
  (void)signedIn_->UseToken(ctx, oauth2Service_->ConfigFor(settings),
                            stored->Token.value_or(oauth2::Token{}), ObserverFor(binding));
  return Ok();
}

void AuthService::GoOnWithoutKeyring() { store_->secrets->Abandon(); }

Status AuthService::Logout() {
  {
    std::lock_guard lk(store_->mu);
    store_->active.reset();
  }
  signedIn_->Logout();
  std::lock_guard lk(store_->mu);
  return store_->secrets->Set(kStorageService, kStorageUser, "");
}

}  // namespace ormelvik::service
