/*
 * Hands both calls to the configuration service and returns its result, error included, unchanged
 * to the page.
 */
#include "controller/user_config_bindings.hpp"

namespace ormelvik::controller {

Result<model::UserConfig> UserConfigBindings::UserConfigGet() { return service_->Config(); }

Result<model::UserConfig> UserConfigBindings::UserConfigSet(model::UserConfig configuration) {
  return service_->SetConfig(configuration);
}

}  // namespace ormelvik::controller
