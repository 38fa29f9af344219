#pragma once
// The service side of a sign-in, on a loopback server: the authorization
// and token endpoints (code flow with S256 PKCE, refresh tokens that rotate)
// and "/api/auth/me". Base URLs are the server's origin followed by a
// prefix ("", "/b", "/c", ...); each prefix is a service of its own whose
// tokens are good only there. It checks what a real service would check and
// records what reached it.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_server.hpp"

namespace ormelvik::testing {

class FakeAuthorizationService {
 public:
  struct AuthorizationRequest {
    std::string prefix;
    std::string rawQuery;
    std::vector<std::pair<std::string, std::string>> params;  // in order
  };
  struct TokenRequest {
    std::string prefix;
    std::string authorization;
    std::map<std::string, std::string> form;
    int status = 0;
  };

  FakeAuthorizationService();
  ~FakeAuthorizationService();

  std::string BaseUrl(const std::string& prefix = "") const;

  // The user that signs in at `prefix` ("user@example.org", organisation
  // "Org" unless set).
  void SetAccount(const std::string& prefix, std::string email, std::string organization);
  // "/api/auth/me" at `prefix` answers 303 to `location`.
  void Move(const std::string& prefix, std::string location);
  // "/api/auth/me" at `prefix` answers this status and body.
  void Fail(const std::string& prefix, int status, std::string body);
  void RefuseBasicAuth();
  // "expires_in" of the tokens issued from now on; 0 leaves it out.
  void SetExpiresIn(int seconds);

  std::vector<AuthorizationRequest> AuthorizationRequests() const;
  std::vector<TokenRequest> TokenRequests() const;
  // Every code, verifier, access and refresh token that passed.
  std::vector<std::string> Secrets() const;
  // Whether `refreshToken` is still good (rotation spends it).
  bool RefreshTokenValid(const std::string& refreshToken) const;

 private:
  struct Code {
    std::string prefix, challenge, redirectUri;
  };
  struct Account {
    std::string email = "user@example.org";
    std::string organization = "Org";
    std::string location;  // moved to, when not empty
    int failStatus = 0;
    std::string failBody;
  };

  void Authorize(const std::string& prefix, const httplib::Request& req, httplib::Response& res);
  void IssueToken(const std::string& prefix, const httplib::Request& req, httplib::Response& res);
  void Me(const std::string& prefix, const httplib::Request& req, httplib::Response& res);
  // Issues a pair for `prefix`; called with mu_ held.
  std::string IssuePairLocked(const std::string& prefix);

  LoopbackServer srv_;
  mutable std::mutex mu_;
  bool refuseBasic_ = false;
  int expiresIn_ = 3600;
  int issued_ = 0;
  std::map<std::string, Code> codes_;
  std::map<std::string, std::string> accessTokens_;   // token -> prefix
  std::map<std::string, std::string> refreshTokens_;  // token -> prefix
  std::map<std::string, Account> accounts_;           // by prefix
  std::vector<AuthorizationRequest> authorizations_;
  std::vector<TokenRequest> tokenRequests_;
  std::vector<std::string> secrets_;
};

}  // namespace ormelvik::testing
