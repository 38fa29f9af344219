#pragma once
// Bound to the page: starts a link creation under a context of its own and
// lets a second call cancel it.
#include <memory>
#include <mutex>

#include "controller/app_bindings.hpp"
#include "controller/link_service.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "dto/records.hpp"

namespace ormelvik::controller {

inline constexpr const char* kNoContextToCancel = "no context to cancel";

class LinkBindings : public AppBindings {
 public:
  explicit LinkBindings(std::shared_ptr<LinkService> service) : service_(std::move(service)) {}

  // A cancelled creation answers status "canceled" instead of failing.
  Result<dto::CreatedLinkResponse> LinkCreate(const dto::CreateLink& link);
  // Cancels the most recent link creation; fails only when none was ever
  // started.
  Status Cancel();

 private:
  std::shared_ptr<LinkService> service_;
  std::mutex mu_;  // guards the two fields below, never held while cancelling
  ContextPtr currentCtx_;
  CancelFunc currentCancelCtx_;
};

}  // namespace ormelvik::controller
