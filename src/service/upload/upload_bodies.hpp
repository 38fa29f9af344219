#pragma once
// The role through which the window shell hands a file that arrives whole,
// as the body of a request from the page, to that file's upload stream.
#include <memory>
#include <string>

#include "core/error.hpp"

namespace ormelvik::service {

class UploadBody;

class UploadBodies {
 public:
  virtual ~UploadBodies() = default;
  // Takes the stream of `key` in the transfer named `transfer` for one body.
  // Fails, changing nothing, when that transfer is not the current one, the
  // key was not announced, or the stream is already fed (by a body or by
  // chunks) or closed.
  virtual Result<std::shared_ptr<UploadBody>> OpenBody(const std::string& transfer,
                                                       const std::string& key) = 0;
};

}  // namespace ormelvik::service
