#include "controller/session_bindings.hpp"

namespace ormelvik::controller {

Result<service::SessionList> SessionBindings::SessionList() { return s_->List(); }

}  // namespace ormelvik::controller
