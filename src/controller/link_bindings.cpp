#include "controller/link_bindings.hpp"

namespace ormelvik::controller {

Result<dto::CreatedLinkResponse> LinkBindings::LinkCreate(const dto::CreateLink& link) {
  ShellContext shell = Ctx();
  ContextPtr parent = shell.ctx ? shell.ctx : Context::Background();
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lk(mu_);
    currentCtx_ = ctx;
    currentCancelCtx_ = cancel;
  }
  auto res = service_->CreateLink(ShellContext{ctx, shell.shell}, link);
  // Whatever still waits on this creation's context is released here.
  cancel();
  if (!res && res.error().IsCanceled()) {
    dto::CreatedLinkResponse canceled;
    canceled.Status = "canceled";
    return canceled;
  }
  return res;
}

Status LinkBindings::Cancel() {
  CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    cancel = currentCancelCtx_;
  }
  if (!cancel) return Fail(kNoContextToCancel);
  cancel();
  return Ok();
}

}  // namespace ormelvik::controller
