#include "platform/multipart/multipart_file_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/ascii_case.hpp"
#include "core/try.hpp"

namespace ormelvik {

namespace {

// More than any form's part headers need; a body whose headers run on is
// not one the page made.
constexpr std::size_t kMaxPartHeaders = 8 * 1024;
constexpr std::string_view kCRLF = "\r\n";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// RFC 2046 "bchars".
bool IsBoundaryChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// A parameter of a header value ("type; name=value; other=\"value\""). A
// quoted value runs to the next quote: the web view writes a quote inside a
// file name as %22 and escapes nothing with backslashes.
std::optional<std::string> Parameter(std::string_view value, std::string_view name) {
  std::size_t semi = value.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = value.substr(semi + 1);
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = Trim(rest.substr(0, eq));
    rest = Trim(rest.substr(eq + 1));
    std::string_view found;
    if (rest.starts_with('"')) {
      std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      found = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      found = Trim(rest.substr(0, rest.find(';')));
    }
    if (EqualsIgnoreCase(key, name)) return std::string(found);
    value = rest;
    semi = value.find(';');
  }
  return std::nullopt;
}

enum class Match { Partial, Whole, Differs };

// Compares what comes with `want`, of which `matched` bytes were seen in
// earlier feeds, and consumes what matched.
Match Expect(std::string_view want, std::size_t& matched, std::string_view& in) {
  std::size_t n = std::min(want.size() - matched, in.size());
  if (in.substr(0, n) != want.substr(matched, n)) return Match::Differs;
  matched += n;
  in.remove_prefix(n);
  return matched == want.size() ? Match::Whole : Match::Partial;
}

}  // namespace

std::optional<std::string> FormDataBoundary(std::string_view contentType) {
  std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  if (!EqualsIgnoreCase(type, "multipart/form-data")) return std::nullopt;
  auto boundary = Parameter(contentType, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70 || boundary->back() == ' ')
    return std::nullopt;
  if (!std::all_of(boundary->begin(), boundary->end(), IsBoundaryChar)) return std::nullopt;
  return boundary;
}

MultipartFileReader::MultipartFileReader(std::string boundary, std::size_t parts)
    : opening_("--" + boundary + "\r\n"), delimiter_("\r\n--" + boundary), parts_(parts) {}

Status MultipartFileReader::Feed(std::string_view in, const Sink& sink, const PartEnd& partEnd) {
  while (!in.empty()) {
    Status s;
    switch (state_) {
      case State::Opening:
        s = FeedOpening(in);
        break;
      case State::Headers:
        s = FeedHeaders(in);
        break;
      case State::Content:
        s = FeedContent(in, sink, partEnd);
        break;
      case State::AfterDelimiter:
        s = FeedAfterDelimiter(in);
        break;
      case State::NextPart:
        s = FeedNextPart(in);
        break;
      case State::Closing:
        s = FeedClosing(in);
        break;
      case State::Done:
        return Fail("upload body: bytes after its closing delimiter");
    }
    ORMELVIK_TRY(s);
  }
  return Ok();
}

Status MultipartFileReader::End() {
  if (state_ == State::Done || (state_ == State::Closing && matched_ == 0)) return Ok();
  if (state_ == State::Content) return Fail("upload body: it ended inside the file");
  return Fail("upload body: it ended before its closing delimiter");
}

Status MultipartFileReader::FeedOpening(std::string_view& in) {
  Match m = Expect(opening_, matched_, in);
  if (m == Match::Differs) return Fail("upload body: it does not start with its boundary");
  if (m == Match::Whole) {
    matched_ = 0;
    state_ = State::Headers;
  }
  return Ok();
}

Status MultipartFileReader::FeedHeaders(std::string_view& in) {
  // The end of the headers may straddle two feeds: look again from just
  // before what came last.
  const std::size_t before = headers_.size();
  const std::size_t from = before < 3 ? 0 : before - 3;
  const std::size_t take = std::min(in.size(), kMaxPartHeaders + 4 - before);
  headers_.append(in.data(), take);
  if (headers_.starts_with(kCRLF)) return Fail("upload body: its part is not a file");
  std::size_t end = headers_.find("\r\n\r\n", from);
  if (end == std::string::npos) {
    if (headers_.size() > kMaxPartHeaders) return Fail("upload body: its part headers are too long");
    in.remove_prefix(take);
    return Ok();
  }
  in.remove_prefix(end + 4 - before);
  headers_.resize(end + 2);  // each line with its CRLF
  Status s = ReadPartHeaders(headers_);
  headers_.clear();
  headers_.shrink_to_fit();
  ORMELVIK_TRY(s);
  state_ = State::Content;
  return Ok();
}

Status MultipartFileReader::ReadPartHeaders(std::string_view headers) {
  std::optional<std::string> fileName;
  while (!headers.empty()) {
    std::size_t eol = headers.find(kCRLF);
    std::string_view line = headers.substr(0, eol);
    headers.remove_prefix(eol + kCRLF.size());
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Fail("upload body: a part header has no name");
    if (!EqualsIgnoreCase(Trim(line.substr(0, colon)), "Content-Disposition")) continue;
    std::string_view value = Trim(line.substr(colon + 1));
    if (!EqualsIgnoreCase(Trim(value.substr(0, value.find(';'))), "form-data"))
      return Fail("upload body: its part is not form data");
    fileName = Parameter(value, "filename");
  }
  if (!fileName) return Fail("upload body: its part is not a file");
  fileName_ = std::move(*fileName);
  return Ok();
}

Status MultipartFileReader::Emit(std::string_view bytes, const Sink& sink) {
  if (bytes.empty()) return Ok();
  content_ += static_cast<std::int64_t>(bytes.size());
  return sink(bytes);
}

// The file ends where the delimiter starts. Bytes that might be the start of
// a delimiter at the end of a feed are held back (they are the delimiter's
// own first bytes, so only their count is kept) until the next feed tells.
// The delimiter holds a CR only in its first byte (the boundary's characters
// exclude it), so a held-back start that turns out not to be the delimiter
// hides no other start and is plain content.
Status MultipartFileReader::EndPart(const PartEnd& partEnd) {
  state_ = State::AfterDelimiter;
  Status s = partEnd ? partEnd() : Ok();
  // A part whose end failed stays the current one: the failure is its.
  if (s) ++ended_;
  return s;
}

Status MultipartFileReader::FeedContent(std::string_view& in, const Sink& sink, const PartEnd& partEnd) {
  const std::string_view delim = delimiter_;
  if (matched_ > 0) {
    Match m = Expect(delim, matched_, in);
    if (m == Match::Whole) {
      matched_ = 0;
      return EndPart(partEnd);
    }
    if (m != Match::Differs) return Ok();
    Status s = Emit(delim.substr(0, matched_), sink);
    matched_ = 0;
    ORMELVIK_TRY(s);
  }
  const void* hit = memmem(in.data(), in.size(), delim.data(), delim.size());
  if (hit) {
    auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - in.data());
    Status s = Emit(in.substr(0, at), sink);
    in.remove_prefix(at + delim.size());
    ORMELVIK_TRY(s);
    return EndPart(partEnd);
  }
  // The longest end of this feed that begins the delimiter.
  std::size_t held = 0;
  for (std::size_t k = std::min(in.size(), delim.size() - 1); k > 0; --k) {
    if (in[in.size() - k] == '\r' && in.substr(in.size() - k) == delim.substr(0, k)) {
      held = k;
      break;
    }
  }
  Status s = Emit(in.substr(0, in.size() - held), sink);
  in = {};
  ORMELVIK_TRY(s);
  matched_ = held;
  return Ok();
}

// After the delimiter: a line break opens the next part, "--" closes the
// body; either only where the announced count of parts says so.
Status MultipartFileReader::FeedAfterDelimiter(std::string_view& in) {
  static constexpr std::string_view kClose = "--";
  if (matched_ == 0 && in.starts_with("\r")) {
    if (ended_ >= parts_) {
      return Fail(parts_ == 1 ? std::string("upload body: it holds more than one part")
                              : "upload body: it holds more than " + std::to_string(parts_) + " parts");
    }
    state_ = State::NextPart;
    return Ok();
  }
  Match m = Expect(kClose, matched_, in);
  if (m == Match::Differs) return Fail("upload body: malformed delimiter after the file");
  if (ended_ < parts_)
    return Fail("upload body: it closes after " + std::to_string(ended_) + " of its " +
                std::to_string(parts_) + " parts");
  if (m == Match::Whole) {
    matched_ = 0;
    state_ = State::Closing;
  }
  return Ok();
}

Status MultipartFileReader::FeedNextPart(std::string_view& in) {
  Match m = Expect(kCRLF, matched_, in);
  if (m == Match::Differs) return Fail("upload body: malformed delimiter between its parts");
  if (m == Match::Whole) {
    matched_ = 0;
    fileName_.clear();
    content_ = 0;
    state_ = State::Headers;
  }
  return Ok();
}

Status MultipartFileReader::FeedClosing(std::string_view& in) {
  Match m = Expect(kCRLF, matched_, in);
  if (m == Match::Differs) return Fail("upload body: bytes after its closing delimiter");
  if (m == Match::Whole) state_ = State::Done;
  return Ok();
}

}  // namespace ormelvik
