#include "service/upload/content_length.hpp"

#include <limits>
#include <string_view>

#include "core/try.hpp"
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
  ORMELVIK_TRY(writer.CreateFormField(kRecipientCountField));
  ORMELVIK_TRY(writer.Write(std::to_string(recipients)));
  std::int64_t sizes = 0;
  for (const auto& doc : documents) {
    ORMELVIK_TRY(writer.CreateFormFile(doc.Key, doc.Filename));
    if (doc.FileSize < 0) return Fail("document " + doc.Key + " has a negative size");
    if (sizes > std::numeric_limits<std::int64_t>::max() - doc.FileSize) {
      return Fail("documents too large");
    }
    sizes += doc.FileSize;
  }
  ORMELVIK_TRY(writer.Close());
  auto headers = static_cast<std::int64_t>(rendered.size());
  if (sizes > std::numeric_limits<std::int64_t>::max() - headers) return Fail("documents too large");
  return headers + sizes;
}

}  // namespace ormelvik::service
