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
  if (user.error().Is(ErrorKind::NotSignedIn) || user.error().MigratedUrl())
    return std::shared_ptr<model::User>();
  // The page only shows that the service did not answer; the log keeps
  // what was asked of whom and how long it was awaited. Other failures
  // (no network at all) answer at once and are the page's to say.
  if (user.error().Is(ErrorKind::TimedOut))
    logger_->Error("The user query got no answer in time:", user.error());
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
