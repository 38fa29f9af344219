#include "service/upload/content_length.hpp"

#include <limits>
#include <string_view>

#include "platform/multipart/multipart_writer.hpp"

namespace ormelvik::service {

Result<std::int64_t> computeContentLength(const std::vector<dto::Document>& documents,
                                          std::int64_t recipients, const std::string& boundary) {
  std::string rendered;
  MultipartWriter writer(
      [&rendered](std::string_view data) {
        rendered.append(data);
        return Ok();
      },
      boundary);
  if (Status s = writer.CreateFormField(kRecipientCountField); !s) return std::unexpected(s.error());
  if (Status s = writer.Write(std::to_string(recipients)); !s) return std::unexpected(s.error());
  std::int64_t sizes = 0;
  for (const auto& doc : documents) {
    if (Status s = writer.CreateFormFile(doc.Key, doc.Filename); !s) {
      return std::unexpected(s.error());
    }
    if (doc.FileSize < 0) return Fail("document " + doc.Key + " has a negative size");
    if (sizes > std::numeric_limits<std::int64_t>::max() - doc.FileSize) {
      return Fail("documents too large");
    }
    sizes += doc.FileSize;
  }
  if (Status s = writer.Close(); !s) return std::unexpected(s.error());
  auto headers = static_cast<std::int64_t>(rendered.size());
  if (sizes > std::numeric_limits<std::int64_t>::max() - headers) return Fail("documents too large");
  return headers + sizes;
}

}  // namespace ormelvik::service
