#include "controller/signin/auth_bindings.hpp"

#include "core/try.hpp"
#include "platform/http/url.hpp"

namespace ormelvik::controller {

namespace {

constexpr const char* kMigratedTitle = "Compte migré";
constexpr const char* kMigratedMessage =
    "Votre compte a été migré vers une nouvelle organisation. Vous allez être redirigé pour vous y "
    "connecter.";

}  // namespace

AuthBindings::AuthBindings(ShellContext ctx, std::shared_ptr<service::AuthService> auth)
    : AppBindings(std::move(ctx)), auth_(std::move(auth)) {}

Result<std::shared_ptr<model::User>> AuthBindings::Login(CallOrder order,
                                                         const dto::LoginOptions& options) {
  const ShellContext& shell = Ctx();
  auto [ctx, cancel] = Context::WithCancel(shell.ctx);
  // One sign-in at a time: the newest one the page started. The first
  // sign-in has nothing to end, hence no error to heed.
  (void)cancelLoginRequest_.Cancel(order);
  auto running = cancelLoginRequest_.Begin(order, cancel);
  // Already ended by a later call of the page: no browser for it.
  if (ctx->Done()) return std::shared_ptr<model::User>();
  // On every way out.
  struct Release {
    CancelFunc cancel;
    ~Release() { cancel(); }
  } release{cancel};

  const ShellContext signIn{ctx, shell.shell};
  auto session = auth_->Login(signIn, options);
  while (!session) {
    auto url = session.error().MigratedUrl();
    if (!url) break;
    // The account follows the service only to a place its token may go.
    ORMELVIK_TRY(RequireSecureUrl(*url, "base URL"));
    if (!shell.shell) return Fail("no window shell to show the migration dialog");
    MessageDialogOptions dialog;
    dialog.type = "info";
    dialog.title = kMigratedTitle;
    dialog.message = kMigratedMessage;
    ORMELVIK_TRY(shell.shell->MessageDialog(dialog));
    ORMELVIK_TRY(auth_->Migrate(*url));
    session = auth_->Login(signIn, dto::LoginOptions{options.SId, *url});
  }
  if (!session) {
    if (session.error().Is(ErrorKind::Canceled)) return std::shared_ptr<model::User>();
    return std::unexpected(session.error());
  }
  return (*session)->User;
}

Status AuthBindings::CancelLogin(CallOrder order) { return cancelLoginRequest_.Cancel(order); }

Status AuthBindings::Logout() { return auth_->Logout(); }

std::string AuthBindings::KeyringStatus() { return auth_->KeyringStatus(); }

Status AuthBindings::KeyringSkip() {
  auth_->GoOnWithoutKeyring();
  return Ok();
}

}  // namespace ormelvik::controller
