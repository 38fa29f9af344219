#pragma once
// The user configuration as the page sees it.
#include <memory>

#include "core/error.hpp"
#include "model/records.hpp"
#include "service/config/user_config_service.hpp"

namespace ormelvik::controller {

class UserConfigBindings {
 public:
  explicit UserConfigBindings(std::shared_ptr<service::UserConfigService> service)
      : service_(std::move(service)) {}

  // The effective configuration; never fails.
  Result<model::UserConfig> UserConfigGet();
  // Stores `configuration` as a whole; fails with the store's error when the
  // file cannot be written.
  Result<model::UserConfig> UserConfigSet(model::UserConfig configuration);

 private:
  std::shared_ptr<service::UserConfigService> service_;
};

}  // namespace ormelvik::controller
