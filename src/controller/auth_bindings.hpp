#pragma once
// Sign-in, its cancellation and sign-out, as the page calls them.
#include <memory>
#include <mutex>

#include "controller/app_bindings.hpp"
#include "core/context.hpp"
#include "dto/records.hpp"
#include "model/records.hpp"
#include "service/auth_service.hpp"
#include "service/user_config_service.hpp"
#include "service/user_service.hpp"

namespace ormelvik::controller {

class AuthBindings : public AppBindings {
 public:
  AuthBindings(std::shared_ptr<service::UserService> us, std::shared_ptr<service::UserConfigService> ucs,
               std::shared_ptr<service::AuthService> as);

  // Signs in (following the account when the service says it has moved);
  // the user, or null when the sign-in was cancelled. Cancels a sign-in
  // still waiting from an earlier call.
  Result<std::shared_ptr<model::User>> Login(const dto::LoginOptions& options);
  // Ends the waiting sign-in; "no context to cancel" before the first Login.
  Status CancelLogin();
  Status Logout();

 private:
  const std::shared_ptr<service::UserService> us_;
  const std::shared_ptr<service::UserConfigService> ucs_;
  const std::shared_ptr<service::AuthService> as_;

  std::mutex cancel_mu_;
  CancelFunc cancelLoginRequest_;
};

}  // namespace ormelvik::controller
