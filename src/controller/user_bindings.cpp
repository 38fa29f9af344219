#include "controller/user_bindings.hpp"

namespace ormelvik::controller {

UserBindings::UserBindings(std::shared_ptr<service::UserService> service,
                           std::shared_ptr<service::SessionService> session,
                           std::shared_ptr<service::LoggerService> logger)
    : service_(std::move(service)), session_(std::move(session)), logger_(std::move(logger)) {}

Result<model::User> UserBindings::UserGet() {
  const ShellContext shell = Ctx();
  return service_->User(shell.ctx ? shell.ctx : Context::Background());
}

Status UserBindings::UserOpenDashboard() {
  const ShellContext shell = Ctx();
  auto current = session_->Current();
  const std::string url = current ? current->BaseUrl : service_->BaseUrl();
  if (shell.shell && !url.empty()) shell.shell->OpenURL(url);
  logger_->Debug(url);
  return Ok();
}

}  // namespace ormelvik::controller
