/*
 * Drives a blocking TCP socket with poll() and non-blocking calls, so that waiting happens only in
 * poll(), where the time left can be applied. The sending and reading methods turn their limit
 * into an end time once and pass what remains of it to each poll. The object owns the socket from
 * the constructor to the destructor. StatusOf() works on text alone, such as what
 * ReadUntilClosed() returns.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ormelvik::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because a negative timeout makes poll() wait forever: 2.7 ms left gives 2, and 5
// ms past the end gives 0.
int RemainingMs(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    // Back to -1, so that Connected() is false and the destructor does not close the descriptor
    // again.
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view bytes, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, RemainingMs(end)) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    // A send may take only part: if 60 of 100 bytes go out, the next round sends the other 40.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawConnection::ReadUntilClosed(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(end)) <= 0) return out;
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // End of stream and a reset both end the read, and what arrived before is kept.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool RawConnection::ClosedByPeer(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  char buf[65536];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(end)) <= 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return true;
  }
}

int StatusOf(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.")) return 0;
  auto sp = answer.find(' ');
  // Three characters must follow the space: "HTTP/1.1 200" has it at 8 and needs 12 characters,
  // while "HTTP/1.1 20" gives 0.
  if (sp == std::string_view::npos || answer.size() < sp + 4) return 0;
  return std::atoi(std::string(answer.substr(sp + 1, 3)).c_str());
}

}  // namespace ormelvik::testing
