#include "service/upload/upload_body_feed.hpp"

#include <algorithm>

#include "core/try.hpp"
#include "platform/multipart/multipart_file_reader.hpp"

namespace ormelvik::service {

namespace {

// The body's own name for the file, else its key.
std::string Named(const MultipartFileReader& reader, const UploadBody& body) {
  if (reader.FileName().empty()) return body.Key();
  return "\"" + reader.FileName() + "\"";
}

Status Changed(const std::string& name, const std::string& how) {
  return std::unexpected(
      Error::FileUnreadable("file " + name + " changed or disappeared while it was being sent: " + how));
}

Status Feed(std::span<const std::shared_ptr<UploadBody>> bodies, const BodyRead& read,
            MultipartFileReader& reader, std::span<const std::int64_t> expectedSizes,
            std::span<char> buffer) {
  std::int64_t left = expectedSizes.empty() ? 0 : expectedSizes[0];
  const auto sink = [&](std::string_view bytes) -> Status {
    const std::size_t i = reader.Part();
    // Not one byte past the announced size goes on: the request's length
    // is fixed already.
    if (static_cast<std::int64_t>(bytes.size()) > left) {
      return Changed(Named(reader, *bodies[i]),
                     "it is longer than its " + std::to_string(expectedSizes[i]) + " bytes");
    }
    left -= static_cast<std::int64_t>(bytes.size());
    return bodies[i]->Write(bytes);
  };
  const auto shortOf = [&](std::size_t i) -> Status {
    if (left == 0) return Ok();
    return Changed(Named(reader, *bodies[i]), std::to_string(expectedSizes[i] - left) + " of its " +
                                                  std::to_string(expectedSizes[i]) + " bytes came");
  };
  const auto partEnd = [&]() -> Status {
    const std::size_t i = reader.Part();
    ORMELVIK_TRY(shortOf(i));
    // The last file ends its stream only once the body has closed as it
    // should, as a body of one file always did.
    if (i + 1 < bodies.size()) bodies[i]->End();
    left = i + 1 < expectedSizes.size() ? expectedSizes[i + 1] : 0;
    return Ok();
  };
  for (;;) {
    auto n = read(buffer);
    if (!n) {
      const std::size_t i = std::min(reader.Part(), bodies.size() - 1);
      return std::unexpected(
          Error::Wrap("reading " + Named(reader, *bodies[i]), Error::FileUnreadable(n.error().Text())));
    }
    if (*n == 0) break;
    ORMELVIK_TRY(reader.Feed(std::string_view(buffer.data(), *n), sink, partEnd));
  }
  ORMELVIK_TRY(reader.End());
  bodies.back()->End();
  return Ok();
}

}  // namespace

Status FeedUploadBodies(std::span<const std::shared_ptr<UploadBody>> bodies, const BodyRead& read,
                        const std::string& boundary, std::span<const std::int64_t> expectedSizes,
                        std::span<char> buffer, std::size_t& failedAt) {
  failedAt = bodies.size();
  if (bodies.empty() || bodies.size() != expectedSizes.size()) {
    for (const auto& b : bodies) b->Fail(Error("upload body: its files and their sizes do not match"));
    failedAt = 0;
    return Fail("upload body: its files and their sizes do not match");
  }
  MultipartFileReader reader(boundary, bodies.size());
  Status s = Feed(bodies, read, reader, expectedSizes, buffer);
  if (s) return s;
  failedAt = std::min(reader.Part(), bodies.size() - 1);
  // Ended bodies ignore this; the failed one and those after it end with it.
  for (std::size_t i = failedAt; i < bodies.size(); ++i) bodies[i]->Fail(s.error());
  return s;
}

Status FeedUploadBody(UploadBody& body, const BodyRead& read, const std::string& boundary,
                      std::int64_t expectedSize, std::span<char> buffer) {
  // Not owned here: the caller holds the body for the call.
  std::shared_ptr<UploadBody> one(&body, [](UploadBody*) {});
  const std::int64_t sizes[] = {expectedSize};
  std::size_t failedAt = 0;
  return FeedUploadBodies(std::span(&one, 1), read, boundary, sizes, buffer, failedAt);
}

}  // namespace ormelvik::service
