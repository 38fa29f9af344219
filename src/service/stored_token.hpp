#pragma once
// What the secure store keeps of a sign-in: the token and the session it
// belongs to, as {"token": {...} or null, "sessionId": "..."}.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/oauth2_token.hpp"

namespace ormelvik::service {

struct StoredToken {
  std::optional<oauth2::Token> Token;
  std::string SessionId;
};

std::string EncodeStoredToken(const StoredToken& stored);
// Keys without regard to case; missing keys leave their field empty, other
// keys are ignored. The empty text of a signed-out store fails.
Result<StoredToken> DecodeStoredToken(std::string_view text);

}  // namespace ormelvik::service
