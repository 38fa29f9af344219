#pragma once
// Bound to the page: starts a link creation under a context of its own and
// lets a second call cancel it.
#include <memory>

#include "controller/app_bindings.hpp"
#include "core/bridge/call_order.hpp"
#include "core/bridge/ordered_cancel.hpp"
#include "core/error.hpp"
#include "dto/records.hpp"
#include "service/upload/link_creator.hpp"

namespace ormelvik::controller {

class LinkBindings : public AppBindings {
 public:
  LinkBindings(ShellContext ctx, std::shared_ptr<service::LinkCreator> creator)
      : AppBindings(std::move(ctx)), creator_(std::move(creator)) {}

  // A cancelled creation answers status "canceled" instead of failing.
  Result<dto::CreatedLinkResponse> LinkCreate(CallOrder order, const dto::CreateLink& link);
  // Cancels every link creation the page started before this call, also
  // one whose call has not reached its method yet; never a later one.
  // Fails only while no link creation was ever started.
  Status Cancel(CallOrder order);

 private:
  std::shared_ptr<service::LinkCreator> creator_;
  OrderedCancel cancels_;
};

}  // namespace ormelvik::controller
