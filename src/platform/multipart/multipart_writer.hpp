#pragma once
// A multipart/form-data writer (RFC 7578) that streams into a sink. The
// layout is fixed byte for byte because the link request announces its
// Content-Length before the first byte is sent: computing that length renders
// the same headers with this writer into memory.
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ormelvik {

class MultipartWriter {
 public:
  // Receives the body's bytes in order; a failure ends the writer's call.
  using Sink = std::function<Status(std::string_view)>;

  MultipartWriter(Sink sink, std::string boundary);

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" followed by the boundary.
  std::string FormDataContentType() const;

  // Starts a plain form field; its value follows through Write.
  Status CreateFormField(std::string_view name);
  // Starts a file part with Content-Type application/octet-stream; its
  // content follows through Write.
  Status CreateFormFile(std::string_view fieldName, std::string_view fileName);
  // Writes into the part that was started last.
  Status Write(std::string_view data);
  // Writes the closing delimiter. Later calls fail.
  Status Close();

 private:
  Status BeginPart(std::string_view disposition, bool withFileType);

  Sink sink_;
  std::string boundary_;
  bool first_ = true;
  bool closed_ = false;
};

// 60 lower-case hexadecimal digits encoding 30 bytes from a cryptographically
// secure source.
Result<std::string> RandomBoundary();

// The quoting of names and file names in a Content-Disposition header: each
// control byte (0x00 to 0x1F and 0x7F: CR, LF, tab...) percent-encoded in
// upper case ("%0D", "%0A"), as browsers do; each backslash doubled, each
// double quote preceded by a backslash; every other byte (UTF-8 included)
// as it is.
std::string EscapeQuotes(std::string_view text);

}  // namespace ormelvik
