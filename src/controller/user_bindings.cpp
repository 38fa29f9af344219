/*
 * Answers the page from the user and session services, turning the failures that mean "signed out"
 * into a null user.
 */
#include "controller/user_bindings.hpp"

namespace ormelvik::controller {

UserBindings::UserBindings(ShellContext ctx, std::shared_ptr<service::UserService> service,
                           std::shared_ptr<service::SessionService> session,
                           std::shared_ptr<service::LoggerService> logger)
    : AppBindings(std::move(ctx)),
      service_(std::move(service)),
      session_(std::move(session)),
      logger_(std::move(logger)) {}

Result<std::shared_ptr<model::User>> UserBindings::UserGet() {
  auto user = service_->User(Ctx().ctx);
  if (user) return std::make_shared<model::User>(std::move(*user));
  if (user.error().IsNotSignedIn() || user.error().MigratedUrl()) return std::shared_ptr<model::User>();
  return std::unexpected(user.error());
}

Status UserBindings::UserOpenDashboard() {
  const ShellContext& shell = Ctx();
  auto current = session_->Current();
  // The session's own address goes first, since a migrated account may live on another service
  // than the default one.
  const std::string url = current ? current->BaseUrl : service_->BaseUrl();
  // Without a window or an address nothing opens, and the page still gets a success.
  if (shell.shell && !url.empty()) shell.shell->OpenUrl(url);
  logger_->Debug(url);
  return Ok();
}

}  // namespace ormelvik::controller
