#pragma once
// cpp-httplib's server with bounds on what one connection can make it read,
// and for how long. The library itself reads a request line and headers of
// any length into memory, and gives a client that trickles bytes all the
// time it likes. Here each connection carries one request, whose head
// (request line and headers) must arrive whole within a time limit and fit
// in a few KiB: else it is answered 408, 414 or 431 and closed.
#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace ormelvik {

class BoundedHttpServer : public httplib::Server {
 public:
  struct Limits {
    std::size_t maxRequestLine = 8 * 1024;
    std::size_t maxHeadBytes = 16 * 1024;
    // For a request body, when a route reads one.
    std::size_t maxBodyBytes = 1024;
    // From the connection's first moment to the end of its request (head
    // and any body read).
    std::chrono::steady_clock::duration readLimit = std::chrono::seconds(5);
  };

  explicit BoundedHttpServer(Limits limits);

 private:
  // The library's per-connection entry: called on a worker thread for each
  // accepted socket, which it must close.
  bool process_and_close_socket(socket_t sock) override;

  const Limits limits_;
};

}  // namespace ormelvik
