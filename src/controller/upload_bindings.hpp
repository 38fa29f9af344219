#pragma once
// Bound to the page: the page feeds each file of a transfer through these
// calls while LinkBindings.LinkCreate sends them.
#include <memory>
#include <string>
#include <vector>

#include "controller/app_bindings.hpp"
#include "core/error.hpp"
#include "service/upload_service.hpp"

namespace ormelvik::controller {

class UploadBindings : public AppBindings {
 public:
  explicit UploadBindings(std::shared_ptr<service::UploadService> service)
      : service_(std::move(service)) {}

  // Never fails.
  Status Init(const std::vector<std::string>& keys) {
    service_->Init(keys);
    return Ok();
  }
  Status WriteFileChunk(const std::string& key, const std::string& fileName,
                        const std::string& chunk) {
    return service_->WriteFileChunk(key, fileName, chunk);
  }
  Status CloseFile(const std::string& key) { return service_->CloseFile(key); }

 private:
  std::shared_ptr<service::UploadService> service_;
};

}  // namespace ormelvik::controller
