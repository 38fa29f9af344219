#pragma once
// Offers a newer version at start: asks the user and, on consent, opens the
// download page in the browser. Run once by the start-up hook; not bound to
// the page.
#include <memory>

#include "controller/app_bindings.hpp"
#include "core/error.hpp"
#include "service/logger_service.hpp"
#include "service/update_service.hpp"

namespace ormelvik::controller {

class UpdateController : public AppBindings {
 public:
  UpdateController(ShellContext ctx, std::shared_ptr<service::UpdateService> updates,
                   std::shared_ptr<service::LoggerService> logger)
      : AppBindings(std::move(ctx)), updates_(std::move(updates)), logger_(std::move(logger)) {}

  // Returns once the user has answered the dialog, if one was shown.
  Status CheckForUpdates();

 private:
  std::shared_ptr<service::UpdateService> updates_;
  std::shared_ptr<service::LoggerService> logger_;
};

}  // namespace ormelvik::controller
