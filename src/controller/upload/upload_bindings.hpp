#pragma once
// Bound to the page: the page feeds each file of a transfer through these
// calls (or posts it whole to the shell, naming the transfer that Init
// returned) while LinkBindings.LinkCreate sends them.
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "service/upload/upload_service.hpp"

namespace ormelvik::controller {

class UploadBindings {
 public:
  explicit UploadBindings(std::shared_ptr<service::UploadService> service) : service_(std::move(service)) {}

  // Never fails; gives the new transfer's name, which a caller may ignore.
  Result<std::string> Init(const std::vector<std::string>& keys) { return service_->Init(keys); }
  Status WriteFileChunk(const std::string& key, const std::string& fileName, const std::string& chunk) {
    return service_->WriteFileChunk(key, fileName, chunk);
  }
  Status CloseFile(const std::string& key) { return service_->CloseFile(key); }

 private:
  std::shared_ptr<service::UploadService> service_;
};

}  // namespace ormelvik::controller
