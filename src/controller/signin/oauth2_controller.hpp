#pragma once
// The "/callback" route of the local server: the browser arrives here from
// the service's authorization page with the code and the state.
#include <memory>

#include "service/signin/oauth2_service.hpp"
#include "service/signin/web_service.hpp"

namespace ormelvik::controller {

class OAuth2Controller {
 public:
  explicit OAuth2Controller(std::shared_ptr<service::Oauth2Service> oauth2);

  // Hands code and state to the OAuth2 service, then sends the browser to
  // "/success.html" or "/error.html" (303, empty body).
  void HandleCallback(const service::WebRequest& request, service::WebResponse& response);

 private:
  const std::shared_ptr<service::Oauth2Service> oauth2_;
};

// Makes the controller and registers its HandleCallback for "/callback".
// The caller keeps the controller; the route answers 404 once it is gone.
std::shared_ptr<OAuth2Controller> NewOAuth2Controller(service::WebService& web,
                                                      std::shared_ptr<service::Oauth2Service> oauth2);

}  // namespace ormelvik::controller
