/*
 * Passes on the session service's list as it stands.
 */
#include "controller/session_bindings.hpp"

namespace ormelvik::controller {

Result<service::SessionList> SessionBindings::SessionList() { return sessions_->List(); }

}  // namespace ormelvik::controller
