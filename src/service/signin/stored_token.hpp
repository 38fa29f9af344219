#pragma once
// What the secure store keeps of a sign-in: the token, the session it
// belongs to and the addresses it was issued for, as
// {"token": {...} or null, "sessionId": "...",
//  "issuedFor": {"baseUrl": "...", "tokenUrl": "..."}}.
// Items written before the addresses were recorded lack "issuedFor".
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/oauth2/oauth2_token.hpp"

namespace ormelvik::service {

// Where a token may go: the base URL that receives the access token and the
// token endpoint that receives the refresh token.
struct TokenAddresses {
  std::string BaseUrl;
  std::string TokenURL;

  bool operator==(const TokenAddresses&) const = default;
};

struct StoredToken {
  std::optional<oauth2::Token> Token;
  std::string SessionId;
  // Nothing for an item that an earlier version wrote.
  std::optional<TokenAddresses> IssuedFor;
};

// "issuedFor" is written only when there are addresses, so that an item
// without them keeps the bytes earlier versions wrote.
std::string EncodeStoredToken(const StoredToken& stored);
// Keys without regard to case; missing keys leave their field empty, other
// keys are ignored. The empty text of a signed-out store fails, and so do
// addresses that are not texts: a token is never sent to a guess.
Result<StoredToken> DecodeStoredToken(std::string_view text);

}  // namespace ormelvik::service
