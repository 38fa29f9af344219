// The link request's multipart body and its announced length.
//
// For any recipient count, keys, file names and sizes taken from the input:
// - computeContentLength fails only for a negative size or a total beyond
//   64 bits, and otherwise equals the bytes the multipart writer produces
//   for that body (the part headers plus the documents' bytes);
// - the body reads back, as a receiver reads multipart/form-data, as the
//   recipient count and then one part per document with its key, its file
//   name and exactly its bytes: no name can end a part's headers early or
//   add a part. A name reads back as it was given, except that each control
//   byte (CR, LF, tab, ... DEL) comes back percent-encoded ("%0D"), as
//   browsers write such names: none reaches a header line.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dto/records.hpp"
#include "fuzz_check.hpp"
#include "platform/multipart/multipart_writer.hpp"
#include "service/upload/content_length.hpp"

namespace {

using namespace ormelvik;

// Documents whose bytes are all written out; larger ones count by size.
constexpr std::int64_t kWrittenLimit = 4096;

struct ReadPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content;
};

// The parameters of a Content-Disposition line ("form-data" then
// `; key="value"` pairs, backslash escapes undone), read left to right as a
// receiver reads them, so that a value holding `; filename="` stays inside
// its quotes; nothing when the line is malformed.
std::optional<std::map<std::string, std::string>> DispositionParams(std::string_view line) {
  constexpr std::string_view kStart = "Content-Disposition: form-data";
  if (!line.starts_with(kStart)) return std::nullopt;
  line.remove_prefix(kStart.size());
  std::map<std::string, std::string> params;
  while (!line.empty()) {
    if (!line.starts_with("; ")) return std::nullopt;
    line.remove_prefix(2);
    const auto eq = line.find("=\"");
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::string key(line.substr(0, eq));
    line.remove_prefix(eq + 2);
    std::string value;
    bool closed = false;
    while (!line.empty() && !closed) {
      const char c = line.front();
      line.remove_prefix(1);
      if (c == '\\' && !line.empty()) {
        value += line.front();
        line.remove_prefix(1);
      } else if (c == '"') {
        closed = true;
      } else {
        value += c;
      }
    }
    if (!closed || !params.emplace(std::move(key), std::move(value)).second) return std::nullopt;
  }
  return params;
}

// Reads a multipart body as RFC 2046 has a receiver do it; nothing when the
// framing is broken.
std::optional<std::vector<ReadPart>> ReadMultipart(std::string_view body, const std::string& boundary) {
  const std::string first = "--" + boundary + "\r\n";
  const std::string delimiter = "\r\n--" + boundary;
  if (!body.starts_with(first)) return std::nullopt;
  std::size_t pos = first.size();
  std::vector<ReadPart> parts;
  for (;;) {
    auto headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    ReadPart part;
    std::optional<std::string> disposition;
    std::string_view headers = body.substr(pos, headersEnd - pos);
    for (std::size_t start = 0; start <= headers.size();) {
      auto end = headers.find("\r\n", start);
      std::string_view line = headers.substr(start, end == std::string_view::npos ? end : end - start);
      if (line.starts_with("Content-Disposition: ")) {
        if (disposition) return std::nullopt;  // two of them: a name forged one
        disposition = std::string(line);
      } else if (line != "Content-Type: application/octet-stream") {
        return std::nullopt;  // a header nobody wrote
      }
      if (end == std::string_view::npos) break;
      start = end + 2;
    }
    if (!disposition) return std::nullopt;
    auto params = DispositionParams(*disposition);
    if (!params || !params->contains("name")) return std::nullopt;
    part.name = (*params)["name"];
    if (auto f = params->find("filename"); f != params->end()) part.filename = f->second;
    const std::size_t contentStart = headersEnd + 4;
    auto next = body.find(delimiter, contentStart);
    if (next == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(contentStart, next - contentStart));
    parts.push_back(std::move(part));
    pos = next + delimiter.size();
    if (body.substr(pos) == "--\r\n") return parts;
    if (!body.substr(pos).starts_with("\r\n")) return std::nullopt;
    pos += 2;
  }
}

// A name as a receiver reads it from the part header.
std::string AsSent(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Content(std::size_t index, std::int64_t size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>('a' + (i + index) % 26);
  return out;
}

// What the link request sends, written as it writes it.
std::string WriteBody(const std::vector<dto::Document>& docs, std::int64_t recipients,
                      const std::string& boundary, bool withContents) {
  std::string body;
  MultipartWriter w(
      [&body](std::string_view d) {
        body.append(d);
        return Ok();
      },
      boundary);
  FUZZ_CHECK(w.CreateFormField(service::kRecipientCountField) && w.Write(std::to_string(recipients)),
             "writing the recipient count failed");
  for (std::size_t i = 0; i < docs.size(); ++i) {
    FUZZ_CHECK(w.CreateFormFile(docs[i].Key, docs[i].Filename).has_value(), "starting a part failed");
    if (withContents)
      FUZZ_CHECK(w.Write(Content(i, docs[i].FileSize)).has_value(), "writing a part failed");
  }
  FUZZ_CHECK(w.Close().has_value(), "closing the body failed");
  return body;
}

void CheckReadBack(const std::string& body, const std::string& boundary,
                   const std::vector<dto::Document>& docs, std::int64_t recipients) {
  auto parts = ReadMultipart(body, boundary);
  FUZZ_CHECK(parts.has_value(), "the body does not read as multipart: " + fuzz::Quoted(body));
  FUZZ_CHECK(parts->size() == docs.size() + 1, "the body holds " + std::to_string(parts->size()) +
                                                   " parts for " + std::to_string(docs.size()) +
                                                   " documents: " + fuzz::Quoted(body));
  FUZZ_CHECK((*parts)[0].name == service::kRecipientCountField && !(*parts)[0].filename &&
                 (*parts)[0].content == std::to_string(recipients),
             "recipient count part read wrongly");
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const ReadPart& p = (*parts)[i + 1];
    FUZZ_CHECK(p.filename.has_value(), "a document part without file name");
    FUZZ_CHECK(p.content == Content(i, docs[i].FileSize),
               "a document's bytes changed: " + fuzz::Quoted(body));
    for (auto [got, sent] : {std::pair{std::string_view(p.name), std::string_view(docs[i].Key)},
                             std::pair{std::string_view(*p.filename), std::string_view(docs[i].Filename)}})
      FUZZ_CHECK(got == AsSent(sent), "name " + fuzz::Quoted(sent) + " read back as " + fuzz::Quoted(got));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto recipients = static_cast<std::int64_t>(in.Word());
  std::vector<dto::Document> docs;
  bool small = true;
  while (!in.Empty() && docs.size() < 8) {
    dto::Document d;
    const std::uint8_t kind = in.Byte();
    // Mostly sizes that are written out; sometimes any 64-bit value.
    d.FileSize = (kind & 0x80) ? static_cast<std::int64_t>(in.Word()) : in.Short() % (kWrittenLimit + 1);
    d.Key = std::string(in.Until('\0'));
    d.Filename = std::string(in.Until('\0'));
    small = small && d.FileSize >= 0 && d.FileSize <= kWrittenLimit;
    docs.push_back(std::move(d));
  }
  auto boundary = RandomBoundary();
  FUZZ_CHECK(boundary.has_value(), "no boundary");

  auto length = service::computeContentLength(docs, recipients, *boundary);
  // The announced sizes as a receiver would add them, without overflow.
  bool negative = false, tooLarge = false;
  std::int64_t sizes = 0;
  for (const auto& d : docs) {
    if (d.FileSize < 0) negative = true;
    else if (__builtin_add_overflow(sizes, d.FileSize, &sizes)) tooLarge = true;
  }
  const std::string headers = WriteBody(docs, recipients, *boundary, false);
  std::int64_t total = 0;
  if (__builtin_add_overflow(sizes, static_cast<std::int64_t>(headers.size()), &total)) tooLarge = true;
  if (!length) {
    FUZZ_CHECK(negative || tooLarge, "length refused for sizes it can count: " + length.error().Text());
    return 0;
  }
  FUZZ_CHECK(!negative && !tooLarge, "a length computed for negative or overflowing sizes");
  FUZZ_CHECK(*length == total, "computed " + std::to_string(*length) + " bytes, the writer produces " +
                                   std::to_string(total));
  if (!small) return 0;
  const std::string body = WriteBody(docs, recipients, *boundary, true);
  FUZZ_CHECK(static_cast<std::int64_t>(body.size()) == *length,
             "computed " + std::to_string(*length) + " bytes, the body has " + std::to_string(body.size()));
  CheckReadBack(body, *boundary, docs, recipients);
  return 0;
}
