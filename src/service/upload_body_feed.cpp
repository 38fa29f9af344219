/*
 * Pumps a request body through the multipart reader into an upload stream while counting the
 * file's bytes against the announced size. The outcome of that loop alone decides how the stream
 * ends, so its reader sees a normal end of data only after the framing and the length have both
 * been accepted.
 */
#include "service/upload_body_feed.hpp"

#include "platform/multipart_file_reader.hpp"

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

Status Feed(UploadBody& body, const BodyRead& read, MultipartFileReader& reader,
            std::int64_t expectedSize, std::span<char> buffer) {
  std::int64_t left = expectedSize;
  // With 10 bytes announced and 8 passed on, `left` is 2; a piece of 5 is then refused whole, none
  // of it written.
  const auto sink = [&](std::string_view bytes) -> Status {
    // Not one byte past the announced size goes on: the request's length
    // is fixed already.
    if (static_cast<std::int64_t>(bytes.size()) > left)
      return Changed(Named(reader, body), "it is longer than its " + std::to_string(expectedSize) + " bytes");
    left -= static_cast<std::int64_t>(bytes.size());
    return body.Write(bytes);
  };
  for (;;) {
    auto n = read(buffer);
    if (!n)
      return std::unexpected(Error::Wrap("reading " + Named(reader, body), Error::FileUnreadable(n.error().Text())));
    if (*n == 0) break;
    if (Status s = reader.Feed(std::string_view(buffer.data(), *n), sink); !s) return s;
  }
  // Framing errors are returned before the length is judged.
  if (Status s = reader.End(); !s) return s;
  // `left` cannot be negative here, so this is a short file: 10 announced and 3 left reports "7 of
  // its 10 bytes came".
  if (left != 0) {
    return Changed(Named(reader, body), std::to_string(expectedSize - left) + " of its " +
                                            std::to_string(expectedSize) + " bytes came");
  }
  return Ok();
}

}  // namespace

Status FeedUploadBody(UploadBody& body, const BodyRead& read, const std::string& boundary,
                      std::int64_t expectedSize, std::span<char> buffer) {
  MultipartFileReader reader(boundary);
  Status s = Feed(body, read, reader, expectedSize, buffer);
  if (s) {
    body.End();
  } else {
    body.Fail(s.error());
  }
  return s;
}

}  // namespace ormelvik::service
