#pragma once
// Reading an answer that curl never got to: a service that refuses an upload
// may answer before it has read the body and close the connection, and the
// bytes it sent are then all the client has of its answer.
#include <optional>
#include <string_view>

#include "platform/http/http_client.hpp"

namespace ormelvik {

// An HTTP/1.x answer held whole in `bytes`: a final status line, headers
// and a body of exactly its Content-Length (what follows it is not part of
// it). Anything else, a part of an answer included, is no answer.
std::optional<HttpResponse> WholeAnswer(std::string_view bytes);

}  // namespace ormelvik
