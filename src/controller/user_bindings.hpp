#pragma once
// The signed-in user, and the account's web dashboard, as the page asks.
#include <memory>

#include "controller/app_bindings.hpp"
#include "model/records.hpp"
#include "service/logger_service.hpp"
#include "service/session_service.hpp"
#include "service/user_service.hpp"

namespace ormelvik::controller {

class UserBindings : public AppBindings {
 public:
  UserBindings(ShellContext ctx, std::shared_ptr<service::UserService> service,
               std::shared_ptr<service::SessionService> session,
               std::shared_ptr<service::LoggerService> logger);

  // The signed-in user, or null when the answer is that nobody is signed in
  // (no client, a token that can no longer be renewed, the service's 401,
  // an account that has moved elsewhere). Any other failure (the network,
  // a time-out, the service failing) is an error: it says nothing about
  // who is signed in.
  Result<std::shared_ptr<model::User>> UserGet();
  // Opens the current session's base URL in the browser; with no current
  // session, the default remote's (the service a restored token without a
  // listed session talks to). Never fails.
  Status UserOpenDashboard();

 private:
  const std::shared_ptr<service::UserService> service_;
  const std::shared_ptr<service::SessionService> session_;
  const std::shared_ptr<service::LoggerService> logger_;
};

}  // namespace ormelvik::controller
