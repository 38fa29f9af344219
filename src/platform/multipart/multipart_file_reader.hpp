#pragma once
// Reads the files of a multipart/form-data body (RFC 7578) as the body
// streams in: the framing around the files is checked and dropped, each
// file's bytes go on exactly as they came. The body must hold exactly the
// number of parts it was announced with, each a file part, and nothing else
// (no preamble, no epilogue beyond the final line break): that is how a web
// view serialises a form holding those files, and anything else is refused
// rather than guessed at.
//
// Display-free and allocation-light: content is handed on as views into the
// caller's buffers, never copied, so a body of any size passes through a
// reader of a few hundred bytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ormelvik {

// The boundary of a "multipart/form-data; boundary=..." Content-Type value
// (the type case-insensitive, the boundary plain or quoted). None when the
// value is another type, has no boundary, or a boundary that RFC 2046 does
// not allow (1 to 70 characters of its set, not ending in a space).
std::optional<std::string> FormDataBoundary(std::string_view contentType);

class MultipartFileReader {
 public:
  // Receives the file's bytes in order; a failure stops the reading.
  using Sink = std::function<Status(std::string_view)>;
  // Told that the file of the current part has ended (Part() still names
  // it); a failure stops the reading.
  using PartEnd = std::function<Status()>;

  explicit MultipartFileReader(std::string boundary, std::size_t parts = 1);

  // Takes the next bytes of the body. Fails on framing that is not the
  // announced number of file parts, or with the sink's or partEnd's error.
  Status Feed(std::string_view in, const Sink& sink, const PartEnd& partEnd = nullptr);
  // The body ended: fails unless it ended just after the closing delimiter.
  Status End();

  // The current part's file name as the body gives it ("" until its headers
  // are read).
  const std::string& FileName() const { return fileName_; }
  // Bytes of the current part's file handed to the sink so far.
  std::int64_t ContentBytes() const { return content_; }
  // The current part, from 0: the one whose bytes the sink receives, or the
  // next one once a part's end has been told.
  std::size_t Part() const { return ended_; }

 private:
  enum class State { Opening, Headers, Content, AfterDelimiter, NextPart, Closing, Done };

  Status FeedOpening(std::string_view& in);
  Status FeedHeaders(std::string_view& in);
  Status FeedContent(std::string_view& in, const Sink& sink, const PartEnd& partEnd);
  Status FeedAfterDelimiter(std::string_view& in);
  Status FeedNextPart(std::string_view& in);
  Status EndPart(const PartEnd& partEnd);
  Status FeedClosing(std::string_view& in);
  Status ReadPartHeaders(std::string_view headers);
  Status Emit(std::string_view bytes, const Sink& sink);

  std::string opening_;    // "--" boundary CRLF
  std::string delimiter_;  // CRLF "--" boundary: what ends the file
  State state_ = State::Opening;
  std::size_t matched_ = 0;  // bytes of the expected piece seen so far
  std::string headers_;      // the part's header lines while they arrive
  std::string fileName_;
  std::int64_t content_ = 0;
  std::size_t parts_;
  std::size_t ended_ = 0;  // parts whose file has ended
};

}  // namespace ormelvik
