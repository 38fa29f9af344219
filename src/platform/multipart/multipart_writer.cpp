#include "platform/multipart/multipart_writer.hpp"

#include <array>
#include <utility>

#include "core/try.hpp"
#include "platform/secure_random.hpp"

namespace ormelvik {

MultipartWriter::MultipartWriter(Sink sink, std::string boundary)
    : sink_(std::move(sink)), boundary_(std::move(boundary)) {}

std::string MultipartWriter::FormDataContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

Status MultipartWriter::CreateFormField(std::string_view name) {
  std::string disposition = "form-data; name=\"";
  disposition += EscapeQuotes(name);
  disposition += '"';
  return BeginPart(disposition, false);
}

Status MultipartWriter::CreateFormFile(std::string_view fieldName, std::string_view fileName) {
  std::string disposition = "form-data; name=\"";
  disposition += EscapeQuotes(fieldName);
  disposition += "\"; filename=\"";
  disposition += EscapeQuotes(fileName);
  disposition += '"';
  return BeginPart(disposition, true);
}

Status MultipartWriter::BeginPart(std::string_view disposition, bool withFileType) {
  if (closed_) return Fail("multipart: can't write to a closed writer");
  // One write per part header: every write into the body stream is a
  // hand-off to the HTTP client, so fewer pieces mean fewer round trips.
  std::string header;
  header.reserve(disposition.size() + boundary_.size() + 96);
  if (!first_) header += "\r\n";
  first_ = false;
  header += "--";
  header += boundary_;
  header += "\r\n";
  header += "Content-Disposition: ";
  header += disposition;
  header += "\r\n";
  if (withFileType) header += "Content-Type: application/octet-stream\r\n";
  header += "\r\n";
  return sink_(header);
}

Status MultipartWriter::Write(std::string_view data) {
  if (closed_) return Fail("multipart: can't write to a closed writer");
  if (data.empty()) return Ok();
  return sink_(data);
}

Status MultipartWriter::Close() {
  if (closed_) return Fail("multipart: writer already closed");
  closed_ = true;
  std::string trailer = "\r\n--";
  trailer += boundary_;
  trailer += "--\r\n";
  return sink_(trailer);
}

Result<std::string> RandomBoundary() {
  std::array<unsigned char, 30> bytes{};
  ORMELVIK_TRY(FillSecureRandom(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

std::string EscapeQuotes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // A CR or LF would end the part's headers early (Linux allows both in
    // file names); no control byte belongs in a header line.
    if (b < 0x20 || b == 0x7f) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace ormelvik
