#pragma once
// Passes a file that arrives whole, framed as a multipart/form-data body,
// into its upload stream: reads the body, drops the framing, writes the
// file's bytes, and ends the stream. A body read the next time only once the
// stream's reader has taken the bytes of the last one, so the file is read
// exactly as fast as the link request sends it.
//
// The file must arrive with the size the page announced: a file that
// changed or went away after it was picked arrives shorter or longer, and
// its stream then ends with an error that names the file instead, so that
// the link request never carries a body of the wrong length. That error, and
// a body that cannot be read, are the file's (Error::IsFileUnreadable): the
// user has to look at that file; the others are the transfer's.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/error.hpp"
#include "service/upload/upload_body.hpp"

namespace ormelvik::service {

// Reads the next bytes of the request's body into the buffer; 0 at its end.
using BodyRead = std::function<Result<std::size_t>(std::span<char>)>;

// Runs on the calling thread until the body has ended, failed, or the
// stream's reader went. Ends `body` either way: End when the whole file
// passed, else Fail with the returned error. `buffer` holds one read.
Status FeedUploadBody(UploadBody& body, const BodyRead& read, const std::string& boundary,
                      std::int64_t expectedSize, std::span<char> buffer);

// The same for a body that holds several files, one part each, in the order
// of `bodies`, each of its size in `expectedSizes`. Each file's stream ends
// as soon as its part has: a link request reading the files one after the
// other takes the next one without waiting for the rest of the body. On a
// failure `failedAt` names the body whose file the error is (bodies.size()
// otherwise); that body and every one after it are failed with the error,
// the ones before it have ended already.
Status FeedUploadBodies(std::span<const std::shared_ptr<UploadBody>> bodies, const BodyRead& read,
                        const std::string& boundary, std::span<const std::int64_t> expectedSizes,
                        std::span<char> buffer, std::size_t& failedAt);

}  // namespace ormelvik::service
