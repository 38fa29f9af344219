#include "controller/signin/web_controller.hpp"

namespace ormelvik::controller {

WebController::WebController(EmbeddedTree pages) : pages_(pages) {}

void WebController::ServeFile(const service::WebRequest& request, service::WebResponse& response) const {
  const std::string& path = request.path;
  auto data = path.empty() || path.back() == '/' ? std::nullopt : FindEmbedded(pages_, path);
  if (!data) {
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "404 page not found\n";
    return;
  }
  response.status = 200;
  response.contentType = ContentTypeFor(path);
  response.body = std::string(*data);
}

std::shared_ptr<WebController> NewWebController(service::WebService& web, EmbeddedTree fs) {
  auto controller = std::make_shared<WebController>(fs);
  std::weak_ptr<WebController> weak = controller;
  web.HandleFunc("/", [weak](const service::WebRequest& req, service::WebResponse& res) {
    if (auto c = weak.lock()) c->ServeFile(req, res);
    else res.status = 404;
  });
  return controller;
}

}  // namespace ormelvik::controller
