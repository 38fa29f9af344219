#pragma once
// What LinkBindings needs of the link service: one link creation under a
// cancellable context. The context's shell carries the "progress" events.
#include "core/error.hpp"
#include "core/shell.hpp"
#include "dto/records.hpp"

namespace ormelvik::controller {

class LinkService {
 public:
  virtual ~LinkService() = default;
  virtual Result<dto::CreatedLinkResponse> CreateLink(const ShellContext& ctx,
                                                      const dto::CreateLink& link) = 0;
};

}  // namespace ormelvik::controller
