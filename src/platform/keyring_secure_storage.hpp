#pragma once
// SecureStorageInterface over the Secret Service (libsecret): one item per
// service and account, in the default collection. When no Secret Service
// answers, both operations fail: nothing is ever written elsewhere.
#include "platform/secure_storage.hpp"

namespace ormelvik {

class KeyringSecureStorage : public SecureStorageInterface {
 public:
  Result<std::string> Get(const std::string& service, const std::string& user) override;
  Status Set(const std::string& service, const std::string& user, const std::string& text) override;
};

}  // namespace ormelvik
