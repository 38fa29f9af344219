#include "controller/signin/oauth2_controller.hpp"

namespace ormelvik::controller {

namespace {

void SeeOther(service::WebResponse& response, const char* location) {
  response.status = 303;
  response.headers = {{"Location", location}};
  response.contentType.clear();
  response.body.clear();
}

}  // namespace

OAuth2Controller::OAuth2Controller(std::shared_ptr<service::Oauth2Service> oauth2)
    : oauth2_(std::move(oauth2)) {}

void OAuth2Controller::HandleCallback(const service::WebRequest& request, service::WebResponse& response) {
  const std::string code = request.Query("code");
  const std::string state = request.Query("state");
  // Without a code the answer is the error page whatever happens next; the
  // service is still told, so that the waiting sign-in ends now rather than
  // at its time limit (when the state is the sign-in's: any other request
  // ends nothing).
  const bool answered = code.empty();
  if (answered) SeeOther(response, "/error.html");
  auto st = oauth2_->HandleCallback(request.ctx, code, state);
  if (!answered) SeeOther(response, st ? "/success.html" : "/error.html");
}

std::shared_ptr<OAuth2Controller> NewOAuth2Controller(service::WebService& web,
                                                      std::shared_ptr<service::Oauth2Service> oauth2) {
  auto controller = std::make_shared<OAuth2Controller>(std::move(oauth2));
  // The route does not keep the controller alive: the controller keeps the
  // OAuth2 service, which keeps the server.
  std::weak_ptr<OAuth2Controller> weak = controller;
  web.HandleFunc("/callback", [weak](const service::WebRequest& req, service::WebResponse& res) {
    if (auto c = weak.lock()) c->HandleCallback(req, res);
    else res.status = 404;
  });
  return controller;
}

}  // namespace ormelvik::controller
