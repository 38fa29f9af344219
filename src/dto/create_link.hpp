#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_mapping.hpp"

namespace ormelvik::dto {

// One file of a link request.
struct Document {
  // Key of the upload stream that carries the file's bytes ("file1", ...).
  std::string Key;
  std::string Filename;
  std::int64_t FileSize = 0;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("key", &Document::Key), json::Key("filename", &Document::Filename),
                      json::Key("fileSize", &Document::FileSize)};
  }
};

// Argument of the link creation.
struct CreateLink {
  std::optional<std::vector<Document>> Documents;
  std::int64_t Recipients = 0;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("documents", &CreateLink::Documents),
                      json::Key("recipientCount", &CreateLink::Recipients)};
  }
};

}  // namespace ormelvik::dto
