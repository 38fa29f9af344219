#include "controller/auth_bindings.hpp"

#include "platform/url.hpp"

namespace ormelvik::controller {

namespace {

constexpr const char* kMigratedTitle = "Compte migré";
constexpr const char* kMigratedMessage =
    "Votre compte a été migré vers une nouvelle organisation. Vous allez être redirigé pour vous y "
    "connecter.";

}  // namespace

AuthBindings::AuthBindings(std::shared_ptr<service::UserService> us,
                           std::shared_ptr<service::UserConfigService> ucs,
                           std::shared_ptr<service::AuthService> as)
    : us_(std::move(us)), ucs_(std::move(ucs)), as_(std::move(as)) {}

Result<std::shared_ptr<model::User>> AuthBindings::Login(const dto::LoginOptions& options) {
  const ShellContext shell = Ctx();
  auto [ctx, cancel] = Context::WithCancel(shell.ctx ? shell.ctx : Context::Background());
  CancelFunc previous;
  {
    std::lock_guard lk(cancel_mu_);
    previous = std::exchange(cancelLoginRequest_, cancel);
  }
  if (previous) previous();
  // On every way out; the cancel function stays stored, where a late
  // CancelLogin finds it and does nothing.
  struct Release {
    CancelFunc cancel;
    ~Release() { cancel(); }
  } release{cancel};

  const ShellContext signIn{ctx, shell.shell};
  auto session = as_->Login(signIn, options);
  while (!session) {
    auto url = session.error().MigratedUrl();
    if (!url) break;
    // The account follows the service only to a place its token may go.
    if (auto st = RequireSecureUrl(*url, "base URL"); !st) return std::unexpected(st.error());
    if (!shell.shell) return Fail("no window shell to show the migration dialog");
    MessageDialogOptions dialog;
    dialog.type = "info";
    dialog.title = kMigratedTitle;
    dialog.message = kMigratedMessage;
    if (auto answer = shell.shell->MessageDialog(dialog); !answer) return std::unexpected(answer.error());
    if (auto st = as_->Migrate(*url); !st) return std::unexpected(st.error());
    session = as_->Login(signIn, dto::LoginOptions{options.SId, *url});
  }
  if (!session) {
    if (session.error().IsCanceled()) return std::shared_ptr<model::User>();
    return std::unexpected(session.error());
  }
  return (*session)->User;
}

Status AuthBindings::CancelLogin() {
  CancelFunc cancel;
  {
    std::lock_guard lk(cancel_mu_);
    cancel = cancelLoginRequest_;
  }
  if (!cancel) return Fail("no context to cancel");
  cancel();
  return Ok();
}

Status AuthBindings::Logout() { return as_->Logout(); }

}  // namespace ormelvik::controller
