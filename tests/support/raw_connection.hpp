#pragma once
// A TCP connection to 127.0.0.1 driven byte by byte, for peers that do what
// no well-behaved client library does: trickle a request, announce a huge
// body, send headers without end. Every call is bounded in time.
#include <chrono>
#include <string>
#include <string_view>

namespace ormelvik::testing {

class RawConnection {
 public:
  // Connects at once; Connected() tells whether it worked.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  // Sends all of `bytes`, waiting at most `limit` for the peer to take
  // them; false when the peer closed or did not take them in time.
  bool Send(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Everything the peer sends until it closes, or until `limit` passes.
  std::string ReadUntilClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when the peer has closed its end (reads give end of stream or a
  // reset) within `limit`; data it sent before is skipped.
  bool ClosedByPeer(std::chrono::milliseconds limit);

 private:
  int fd_ = -1;
};

// The status code of an HTTP answer's first line; 0 when there is none.
int StatusOf(std::string_view answer);

}  // namespace ormelvik::testing
