#pragma once
// Serves the result pages (the compiled-in folder "web/dist") to the browser
// tab that the sign-in redirected, through the local server's "/" route.
#include <memory>

#include "core/embedded_files.hpp"
#include "service/signin/web_service.hpp"

namespace ormelvik::assets {
// The result pages; defined by the library ormelvik_web_assets.
EmbeddedTree ResultPageAssets();
}  // namespace ormelvik::assets

namespace ormelvik::controller {

class WebController {
 public:
  explicit WebController(EmbeddedTree fs);

  // The file at the request's path, with a content type by its extension;
  // 404 for anything else, folders included (there are no listings).
  void ServeFile(const service::WebRequest& request, service::WebResponse& response) const;

 private:
  const EmbeddedTree pages_;
};

// Makes the controller and registers its file server at "/". The caller
// keeps the controller; the route answers 404 once it is gone.
std::shared_ptr<WebController> NewWebController(service::WebService& web, EmbeddedTree fs);

}  // namespace ormelvik::controller
