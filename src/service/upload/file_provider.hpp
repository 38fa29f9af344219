#pragma once
// The role through which link creation reaches a document's upload stream.
#include <memory>
#include <string>

#include "core/byte_pipe.hpp"
#include "core/error.hpp"

namespace ormelvik::service {

class FileProvider {
 public:
  virtual ~FileProvider() = default;
  // The reading end of the stream registered under `key`, or
  // "file does not exist". The caller closes it once it has read it.
  virtual Result<std::shared_ptr<PipeReader>> File(const std::string& key) = 0;
};

}  // namespace ormelvik::service
