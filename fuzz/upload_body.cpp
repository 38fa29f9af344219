// The upload body the page posts to our scheme: a multipart/form-data body
// holding one file, read as it streams in.
//
// The first byte picks what the rest is. Either a boundary (up to a line
// break) and any body, or a file name (up to a NUL) and a file's bytes,
// written as the web view writes a form holding that file. For any input:
// - FormDataBoundary takes the boundary (plain or quoted) only when RFC 2046
//   allows it, and then as it was written;
// - the reader gives the same outcome (the same error, or the same file
//   bytes and name) whether the body comes whole, in the pieces the input
//   names, or byte by byte, and counts exactly the bytes it handed on;
// - a body it accepts is exactly the opening line, part headers, the file
//   and the closing delimiter, the file holding no delimiter;
// - a body written as the web view writes it is accepted, with its file's
//   bytes and name as they were given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/multipart/multipart_file_reader.hpp"

namespace {

using namespace ormelvik;

struct Outcome {
  bool ok = false;
  std::string error;
  std::string content;
  std::string fileName;
  std::int64_t counted = 0;
};

std::string Describe(const Outcome& o) {
  return (o.ok ? std::string("accepted ") : "refused (" + o.error + ") ") + fuzz::Quoted(o.content) +
         " named " + fuzz::Quoted(o.fileName);
}

// Feeds `body` in pieces of the given sizes, cycling through them (0 stands
// for the rest at once); each piece a copy of its own, so that no view into
// an earlier feed can survive.
Outcome Read(const std::string& boundary, std::string_view body, const std::vector<std::size_t>& pieces) {
  MultipartFileReader reader(boundary);
  Outcome out;
  auto sink = [&](std::string_view bytes) {
    out.content.append(bytes);
    return Ok();
  };
  Status status = Ok();
  std::size_t at = 0, next = 0;
  while (status && at < body.size()) {
    std::size_t n = pieces.empty() ? 0 : pieces[next++ % pieces.size()];
    if (n == 0) n = body.size() - at;
    const std::string piece(body.substr(at, n));
    at += piece.size();
    status = reader.Feed(piece, sink);
  }
  if (status) status = reader.End();
  out.ok = status.has_value();
  if (!status) out.error = status.error().Text();
  out.fileName = reader.FileName();
  out.counted = reader.ContentBytes();
  return out;
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.ok == b.ok && a.error == b.error && a.content == b.content && a.fileName == b.fileName;
}

bool AllowedBoundary(std::string_view b) {
  static constexpr std::string_view kOther = "'()+_,-./:=? ";
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  return std::all_of(b.begin(), b.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kOther.find(c) != std::string_view::npos;
  });
}

// Reads `body` every way and checks that the ways agree; the outcome.
Outcome ReadEveryWay(const std::string& boundary, std::string_view body,
                     const std::vector<std::size_t>& pieces) {
  const Outcome whole = Read(boundary, body, {});
  FUZZ_CHECK(whole.counted == static_cast<std::int64_t>(whole.content.size()),
             "counted " + std::to_string(whole.counted) + " bytes, handed on " +
                 std::to_string(whole.content.size()));
  const Outcome cut = Read(boundary, body, pieces);
  FUZZ_CHECK(Same(whole, cut), "whole: " + Describe(whole) + "; in pieces: " + Describe(cut));
  if (body.size() <= 4096) {
    const Outcome bytes = Read(boundary, body, {1});
    FUZZ_CHECK(Same(whole, bytes), "whole: " + Describe(whole) + "; byte by byte: " + Describe(bytes));
  }
  return whole;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The boundary parameter's value as written after "boundary=": quoted, the
// text inside the quotes; plain, the text up to the next parameter.
std::optional<std::string_view> ParameterValue(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.starts_with('"')) return TrimBlanks(text.substr(0, text.find(';')));
  const auto close = text.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(1, close - 1);
}

void CheckAnyBody(std::string_view boundaryText, std::string_view body,
                  const std::vector<std::size_t>& pieces) {
  const auto boundary = FormDataBoundary("multipart/form-data; boundary=" + std::string(boundaryText));
  const auto value = ParameterValue(boundaryText);
  const bool allowed = value && AllowedBoundary(*value);
  FUZZ_CHECK(boundary.has_value() == allowed,
             "boundary " + fuzz::Quoted(boundaryText) + (boundary ? " taken" : " refused"));
  if (!boundary) return;
  FUZZ_CHECK(*boundary == *value,
             "boundary " + fuzz::Quoted(boundaryText) + " read as " + fuzz::Quoted(*boundary));

  const Outcome read = ReadEveryWay(*boundary, body, pieces);
  if (!read.ok) return;
  const std::string opening = "--" + *boundary + "\r\n", delimiter = "\r\n--" + *boundary;
  const std::string closing = delimiter + "--\r\n";
  const auto headersEnd = body.find("\r\n\r\n", opening.size());
  FUZZ_CHECK(body.starts_with(opening) && headersEnd != std::string_view::npos,
             "accepted without an opening line and part headers: " + fuzz::Quoted(body));
  const std::string_view headers = body.substr(opening.size(), headersEnd + 2 - opening.size());
  FUZZ_CHECK(read.content.find(delimiter) == std::string::npos,
             "the file holds a delimiter: " + Describe(read));
  FUZZ_CHECK(std::string(body) == opening + std::string(headers) + "\r\n" + read.content + closing,
             "accepted " + fuzz::Quoted(body) + " as " + Describe(read));
  FUZZ_CHECK(
      headers.find(read.fileName) != std::string_view::npos,
      "file name " + fuzz::Quoted(read.fileName) + " is not in the headers " + fuzz::Quoted(headers));
}

// A file name as the web view writes it in the part's headers.
std::string WrittenName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

void CheckWrittenBody(std::string_view name, std::string_view content,
                      const std::vector<std::size_t>& pieces) {
  const std::string boundary = "----WebKitFormBoundaryE9QAgeIL5qp796f7";
  // The web view draws a boundary that its file does not hold.
  if (content.find("\r\n--" + boundary) != std::string_view::npos) return;
  const std::string written = WrittenName(name);
  const std::string body = "--" + boundary + "\r\n" +
                           "Content-Disposition: form-data; name=\"file\"; filename=\"" + written +
                           "\"\r\n" + "Content-Type: application/octet-stream\r\n" + "\r\n" +
                           std::string(content) + "\r\n--" + boundary + "--\r\n";
  const Outcome read = ReadEveryWay(boundary, body, pieces);
  FUZZ_CHECK(read.ok, "refused a body the web view writes: " + read.error + " in " + fuzz::Quoted(body));
  FUZZ_CHECK(read.content == content, "file " + fuzz::Quoted(content) + " read as " + Describe(read));
  FUZZ_CHECK(read.fileName == written,
             "name " + fuzz::Quoted(written) + " read as " + fuzz::Quoted(read.fileName));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t kind = in.Byte();
  std::vector<std::size_t> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(in.Byte() % 64);
  if (kind & 1) {
    const std::string_view name = in.Until('\0');
    CheckWrittenBody(name, in.Rest(), pieces);
  } else {
    const std::string_view boundary = in.Until('\n');
    CheckAnyBody(boundary, in.Rest(), pieces);
  }
  return 0;
}
