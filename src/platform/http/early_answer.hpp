#pragma once
// Reading an answer that curl never got to. A service that refuses an upload
// may answer before it has read the body and close (or reset) the
// connection; the send that follows then fails before curl has looked at the
// answer, and the bytes the service sent are all the client has of it.
//
// Contract:
// - UnreadAnswerBytes takes what is waiting on a socket that is about to be
//   closed, without ever waiting for more, and stops once it holds
//   kMaxEarlyAnswer bytes (its last read may bring up to 4 KiB more): a peer
//   cannot make the client hold more.
// - WholeAnswer takes those bytes as an answer only when they hold one whole
//   HTTP/1.x answer: a final status (three digits, 200 or more), headers, and
//   a body of exactly its Content-Length. A part of an answer, an interim one,
//   one without a length or with a Transfer-Encoding is no answer, so that
//   the failed send stays the outcome.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_client.hpp"

namespace ormelvik {

// An early answer is a refusal with a short text; more than this is not one.
inline constexpr std::size_t kMaxEarlyAnswer = 64 * 1024;

// What the peer sent on `fd` and nobody read, as far as it is there now.
std::string UnreadAnswerBytes(int fd);

// An HTTP/1.x answer held whole in `bytes`: a final status line, headers
// and a body of exactly its Content-Length (what follows it is not part of
// it). Anything else, a part of an answer included, is no answer.
std::optional<HttpResponse> WholeAnswer(std::string_view bytes);

}  // namespace ormelvik
