#pragma once
// Asks the service who the current account is ("/api/auth/me"), and turns
// its 303 answer into the migration error that moves the account.
#include <chrono>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "core/error.hpp"
#include "model/records.hpp"
#include "platform/http/http_client.hpp"
#include "service/config/user_config_service.hpp"
#include "service/session_service.hpp"

namespace ormelvik::service {

// Bounds the query from its start to the end of the answer: the page's
// start-up waits for it, and a service that trickles its answer would
// otherwise never trip the client's stall limit.
inline constexpr std::chrono::seconds kUserQueryLimit{60};

class UserService {
 public:
  UserService(std::shared_ptr<HTTPClientProvider> clientProvider, std::shared_ptr<SessionService> sessions,
              std::shared_ptr<UserConfigService> userConfig, Clock::duration queryLimit = kUserQueryLimit);

  // The user of the current session, or of the default remote when no
  // session is current. A 303 fails with Error::Migrated(new base URL);
  // no client or a 401 with an error that IsNotSignedIn.
  Result<model::User> User(const ContextPtr& ctx);
  // The base URL the query addresses: the current session's, else the
  // effective default remote's.
  std::string BaseUrl() const;

 private:
  const std::shared_ptr<HTTPClientProvider> clientProvider_;
  const std::shared_ptr<SessionService> sessions_;
  const std::shared_ptr<UserConfigService> userConfig_;
  const Clock::duration queryLimit_;
};

}  // namespace ormelvik::service
