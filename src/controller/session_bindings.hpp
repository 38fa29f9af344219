#pragma once
// The list of known accounts as the page sees it.
#include <memory>

#include "core/error.hpp"
#include "service/session_service.hpp"

namespace ormelvik::controller {

class SessionBindings {
 public:
  explicit SessionBindings(std::shared_ptr<service::SessionService> sessions)
      : sessions_(std::move(sessions)) {}

  // The sessions, oldest first: absent (null in JSON) until the start-up has
  // loaded them. Never fails.
  Result<service::SessionList> SessionList();

 private:
  std::shared_ptr<service::SessionService> sessions_;
};

}  // namespace ormelvik::controller
