#include "service/signin/stored_token.hpp"

#include "core/ascii_case.hpp"
#include "core/json_mapping.hpp"
#include "core/try.hpp"

namespace ormelvik::service {

namespace {

Result<TokenAddresses> AddressesFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return Fail("stored token: \"issuedFor\" is not a JSON object");
  TokenAddresses addresses;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string* text = nullptr;
    if (EqualsIgnoreCase(it.key(), "baseUrl")) text = &addresses.BaseUrl;
    else if (EqualsIgnoreCase(it.key(), "tokenUrl")) text = &addresses.TokenURL;
    if (!text || it.value().is_null()) continue;
    if (!it.value().is_string()) return Fail("stored token: \"" + it.key() + "\" is not a string");
    *text = it.value().get<std::string>();
  }
  return addresses;
}

}  // namespace

std::string EncodeStoredToken(const StoredToken& stored) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["token"] = stored.Token ? oauth2::ToJson(*stored.Token) : nlohmann::ordered_json(nullptr);
  j["sessionId"] = stored.SessionId;
  if (stored.IssuedFor) {
    nlohmann::ordered_json addresses = nlohmann::ordered_json::object();
    addresses["baseUrl"] = stored.IssuedFor->BaseUrl;
    addresses["tokenUrl"] = stored.IssuedFor->TokenURL;
    j["issuedFor"] = std::move(addresses);
  }
  return json::Dump(j);
}

Result<StoredToken> DecodeStoredToken(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail("stored token is not valid JSON");
  if (!j.is_object()) return Fail("stored token is not a JSON object");
  StoredToken stored;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& v = it.value();
    if (EqualsIgnoreCase(it.key(), "token")) {
      if (v.is_null()) continue;
      auto token = oauth2::TokenFromJson(v);
      ORMELVIK_TRY_WRAP(token, "stored token");
      stored.Token = std::move(*token);
    } else if (EqualsIgnoreCase(it.key(), "sessionId")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return Fail("stored token: \"sessionId\" is not a string");
      stored.SessionId = v.get<std::string>();
    } else if (EqualsIgnoreCase(it.key(), "issuedFor")) {
      if (v.is_null()) continue;
      auto addresses = AddressesFromJson(v);
      ORMELVIK_TRY(addresses);
      stored.IssuedFor = std::move(*addresses);
    }
  }
  return stored;
}

}  // namespace ormelvik::service
