#pragma once
// The role through which the page's link bindings start a link creation:
// one creation under a cancellable context, whose shell carries the
// "progress" events.
#include "core/error.hpp"
#include "core/shell.hpp"
#include "dto/records.hpp"

namespace ormelvik::service {

class LinkCreator {
 public:
  virtual ~LinkCreator() = default;
  virtual Result<dto::CreatedLinkResponse> CreateLink(const ShellContext& ctx,
                                                      const dto::CreateLink& link) = 0;
};

}  // namespace ormelvik::service
