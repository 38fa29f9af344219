#include "platform/http_server/bounded_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

namespace ormelvik {

namespace {

using Clock = std::chrono::steady_clock;

// How long an answer may take to be written, and how long the connection
// stays open for the client to read it once it is written.
constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr auto kLingerLimit = std::chrono::milliseconds(500);
constexpr std::size_t kLingerBytes = 1 << 20;

int RemainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Waits for `events` on `sock` until `end`; false when the time is up.
bool WaitFor(int sock, short events, Clock::time_point end) {
  for (;;) {
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, RemainingMs(end));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

void IpAndPort(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

// One connection: the request head read ahead under the limits, then
// served to the library from memory; what follows it (a body) comes from
// the socket within the same time and a byte limit of its own.
class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(int sock, const BoundedHttpServer::Limits& limits)
      : sock_(sock), limits_(limits), deadline_(Clock::now() + limits.readLimit) {}

  // 0 once the whole head is in; else the status to refuse the request
  // with, or -1 when the client went away.
  int ReadHead() {
    char chunk[4096];
    for (;;) {
      const auto lineEnd = buf_.find("\r\n");
      if (lineEnd == std::string::npos ? buf_.size() > limits_.maxRequestLine
                                       : lineEnd > limits_.maxRequestLine)
        return 414;
      const auto headEnd = buf_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        if (headEnd + 4 > limits_.maxHeadBytes) return 431;
        bodyStart_ = headEnd + 4;
        return 0;
      }
      if (buf_.size() > limits_.maxHeadBytes) return 431;
      if (!WaitFor(sock_, POLLIN, deadline_)) return buf_.empty() ? -1 : 408;
      const ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool is_readable() const override { return pos_ < buf_.size() || WaitFor(sock_, POLLIN, deadline_); }
  bool is_writable() const override { return WaitFor(sock_, POLLOUT, Clock::now() + kWriteLimit); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < buf_.size()) {
      const std::size_t n = std::min(size, buf_.size() - pos_);
      std::copy_n(buf_.data() + pos_, n, ptr);
      pos_ += n;
      bodyRead_ += pos_ > bodyStart_ ? std::min(n, pos_ - bodyStart_) : 0;
      return static_cast<ssize_t>(n);
    }
    if (bodyRead_ >= limits_.maxBodyBytes || !WaitFor(sock_, POLLIN, deadline_)) return -1;
    const ssize_t n = ::recv(sock_, ptr, std::min(size, limits_.maxBodyBytes - bodyRead_), 0);
    if (n > 0) bodyRead_ += static_cast<std::size_t>(n);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) IpAndPort(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) IpAndPort(addr, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // A refusal of our own, before the library saw the request.
  void Refuse(int status) {
    const char* reason = status == 408   ? "Request Timeout"
                         : status == 414 ? "URI Too Long"
                                         : "Request Header Fields Too Large";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::string_view rest = answer;
    while (!rest.empty()) {
      const ssize_t n = write(rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  const int sock_;
  const BoundedHttpServer::Limits& limits_;
  const Clock::time_point deadline_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t bodyStart_ = 0;
  std::size_t bodyRead_ = 0;
};

// Closes after the answer without losing it: a close with unread request
// bytes resets the connection, and a reset can throw away the answer before
// the client reads it. So the sending side is closed first, and what the
// client still sends is read and dropped for a moment.
void CloseAfterAnswer(int sock) {
  ::shutdown(sock, SHUT_WR);
  const auto end = Clock::now() + kLingerLimit;
  char chunk[16384];
  std::size_t dropped = 0;
  while (dropped < kLingerBytes && WaitFor(sock, POLLIN, end)) {
    const ssize_t n = ::recv(sock, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  ::close(sock);
}

}  // namespace

BoundedHttpServer::BoundedHttpServer(Limits limits) : limits_(limits) {
  set_payload_max_length(limits_.maxBodyBytes);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  bool served = false;
  {
    BoundedStream stream(sock, limits_);
    const int refusal = stream.ReadHead();
    if (refusal == 0) {
      bool closed = false;
      served = process_request(stream, /*close_connection=*/true, closed, nullptr);
    } else if (refusal > 0) {
      stream.Refuse(refusal);
    }
  }
  CloseAfterAnswer(sock);
  return served;
}

}  // namespace ormelvik
