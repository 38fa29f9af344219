#pragma once
// Accounts over their life: sign-in (browser flow, the user query, the
// session list, the token in the secure store), the move of an account to
// another base URL, the restore at start and the sign-out.
#include <memory>
#include <mutex>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/shell.hpp"
#include "dto/records.hpp"
#include "model/records.hpp"
#include "platform/keyring/secure_storage.hpp"
#include "platform/oauth2/oauth2_token.hpp"
#include "service/config/user_config_service.hpp"
#include "service/logger_service.hpp"
#include "service/session_service.hpp"
#include "service/signin/oauth2_service.hpp"
#include "service/signin/signed_in_client.hpp"
#include "service/signin/stored_token.hpp"
#include "service/user_service.hpp"

namespace ormelvik::service {

class AuthService {
 public:
  static constexpr const char* kStorageService = "ormelvik-desktop";
  static constexpr const char* kStorageUser = "token";

  AuthService(std::shared_ptr<SecureStorageInterface> secrets, std::shared_ptr<SessionService> sessions,
              std::shared_ptr<Oauth2Service> oauth2Service, std::shared_ptr<SignedInClient> signedIn,
              std::shared_ptr<UserService> userService,
              std::shared_ptr<UserConfigService> userConfigService, std::shared_ptr<LoggerService> logger);

  // Restores the last sign-in from the secure store (start-up).
  Status Init(const ContextPtr& ctx);
  // One sign-in under `shell.ctx`, the sign-in's cancellable context.
  Result<model::SessionPtr> Login(const ShellContext& shell, const dto::LoginOptions& options);
  // Moves the current session to `url` and saves the list.
  Status Migrate(const std::string& url);
  // Forgets the token: a plain client, and the empty text in the store.
  Status Logout();

  // What became of the latest token the program tried to keep: "" while it
  // tried none, "kept", "no-keyring" when the desktop has no password
  // keyring, "not-kept" when the keyring refused it. The page tells the
  // user that the account will not be remembered. "locked" while a
  // keyring call waits for the user to unlock the keyring.
  std::string KeyringStatus() const;
  // Gives up the keyring calls that wait for the user: the start goes on
  // signed out, a sign-in holds for this run only.
  void GoOnWithoutKeyring();

  // The OAuth2 settings a sign-in at `baseUrl` uses: the default remote's
  // own when `baseUrl` is empty or is the remote's base URL, else endpoints
  // and audience derived from `baseUrl`. Sets `baseUrl` to the one used.
  std::shared_ptr<model::Oauth2Config> SettingsFor(std::string& baseUrl) const;
  // Where the configuration sends a token of `session` now: its base URL
  // (the default remote's when there is no session) and the token endpoint
  // its settings name.
  TokenAddresses AddressesFor(const model::SessionPtr& session) const;

 private:
  // Which session the token held by one client belongs to. A client reports
  // its renewals through its binding; only the binding of the token that the
  // store holds now writes them, so that a renewal after a sign-out or after
  // a newer sign-in never overwrites the store.
  struct TokenBinding {
    std::string sessionId;
    TokenAddresses issuedFor;
    std::optional<oauth2::Token> renewed;
  };
  // The secure store's entry and the binding whose token it holds; shared
  // with the clients' renewal observers, which may outlive a sign-in.
  struct TokenStore {
    std::shared_ptr<SecureStorageInterface> secrets;
    std::shared_ptr<LoggerService> logger;
    std::mutex mu;
    std::shared_ptr<TokenBinding> active;
    std::string keyringStatus;

    // Writes the token under the binding's session and addresses and makes
    // it the active binding; called with `mu` held.
    void StoreLocked(const std::shared_ptr<TokenBinding>& binding, const oauth2::Token& token);
    // Writes the entry; called with `mu` held.
    void WriteLocked(const StoredToken& stored);
  };
  oauth2::TokenObserver ObserverFor(const std::shared_ptr<TokenBinding>& binding) const;

  const std::shared_ptr<SessionService> sessions_;
  const std::shared_ptr<Oauth2Service> oauth2Service_;
  const std::shared_ptr<SignedInClient> signedIn_;
  const std::shared_ptr<UserService> userService_;
  const std::shared_ptr<UserConfigService> userConfigService_;
  const std::shared_ptr<LoggerService> logger_;
  const std::shared_ptr<TokenStore> store_;
};

}  // namespace ormelvik::service
