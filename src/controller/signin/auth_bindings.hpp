#pragma once
// Sign-in, its cancellation and sign-out, as the page calls them.
#include <memory>

#include "controller/app_bindings.hpp"
#include "core/bridge/call_order.hpp"
#include "core/bridge/ordered_cancel.hpp"
#include "dto/records.hpp"
#include "model/records.hpp"
#include "service/signin/auth_service.hpp"

namespace ormelvik::controller {

class AuthBindings : public AppBindings {
 public:
  AuthBindings(ShellContext ctx, std::shared_ptr<service::AuthService> auth);

  // Signs in (following the account when the service says it has moved);
  // the user, or null when the sign-in was cancelled. Ends every sign-in
  // the page started before it, also one that has not reached its method.
  Result<std::shared_ptr<model::User>> Login(CallOrder order, const dto::LoginOptions& options);
  // Ends the sign-ins the page started before this call, never a later one;
  // "no context to cancel" while none was ever started.
  Status CancelLogin(CallOrder order);
  Status Logout();
  // Whether the latest sign-in's token is kept for the next start (see
  // AuthService::KeyringStatus).
  std::string KeyringStatus();
  // Goes on without the keyring that waits for its password.
  Status KeyringSkip();

 private:
  const std::shared_ptr<service::AuthService> auth_;

  OrderedCancel cancelLoginRequest_;
};

}  // namespace ormelvik::controller
