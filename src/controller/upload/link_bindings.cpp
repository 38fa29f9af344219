#include "controller/upload/link_bindings.hpp"

#include "core/context.hpp"

namespace ormelvik::controller {

Result<dto::CreatedLinkResponse> LinkBindings::LinkCreate(CallOrder order, const dto::CreateLink& link) {
  const ShellContext& shell = Ctx();
  auto [ctx, cancel] = Context::WithCancel(shell.ctx);
  // Ends the context at once when the page cancelled after starting this.
  auto running = cancels_.Begin(order, cancel);
  auto res = creator_->CreateLink(ShellContext{ctx, shell.shell}, link);
  // Whatever still waits on this creation's context is released here.
  cancel();
  if (!res && res.error().Is(ErrorKind::Canceled)) {
    dto::CreatedLinkResponse canceled;
    canceled.Status = "canceled";
    return canceled;
  }
  // The user who went to another window meanwhile hears of it; the one
  // who cancelled knows.
  if (shell.shell) {
    if (res && res->Status == "success" && res->Data) shell.shell->UploadEnded(res->Data->Text);
    else shell.shell->UploadEnded(std::nullopt);
  }
  return res;
}

Status LinkBindings::Cancel(CallOrder order) { return cancels_.Cancel(order); }

}  // namespace ormelvik::controller
