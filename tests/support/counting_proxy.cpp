#include "support/counting_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace ormelvik::testing {

namespace {

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the end of the head, within 5 s; the bytes read past it stay
// in `rest`.
bool ReadHead(int fd, std::string& head, std::string& rest) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    if (const auto end = buf.find("\r\n\r\n"); end != std::string::npos) {
      head = buf.substr(0, end + 4);
      rest = buf.substr(end + 4);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
}

std::size_t ContentLength(const std::string& head) {
  std::string lower;
  for (char c : head) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
}

}  // namespace

CountingProxy::CountingProxy(bool askForPassword) : askForPassword_(askForPassword) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_, 16) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(listen_, nullptr, nullptr);
      if (client < 0) continue;
      Serve(client);
      ::close(client);
    }
  });
}

CountingProxy::~CountingProxy() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_);
}

std::vector<std::string> CountingProxy::Seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}

void CountingProxy::Serve(int client) {
  std::string head, body;
  if (!ReadHead(client, head, body)) return;
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lk(mu_);
    seen_.push_back(line);
  }
  if (askForPassword_) {
    SendAll(client,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // "METHOD http://host:port/path HTTP/1.1": only the port and the path
  // matter here, the host is always this machine.
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  const std::string method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto hostStart = target.find("://");
  if (hostStart == std::string::npos) return;
  const auto pathStart = target.find('/', hostStart + 3);
  const std::string authority = target.substr(hostStart + 3, pathStart - hostStart - 3);
  const auto colon = authority.rfind(':');
  const int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
  const std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);

  const std::size_t length = ContentLength(head);
  char chunk[65536];
  while (body.size() < length) {
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    body.append(chunk, static_cast<std::size_t>(n));
  }

  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(upstream);
    return;
  }
  // The headers as given, but one request per connection either way.
  std::string headers = head.substr(line.size(), head.size() - line.size() - 2);
  SendAll(upstream, method + " " + path + " HTTP/1.1" + headers + "Connection: close\r\n\r\n" + body);
  for (;;) {
    pollfd p{upstream, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(upstream, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    if (!SendAll(client, std::string(chunk, static_cast<std::size_t>(n)))) break;
  }
  ::close(upstream);
}

}  // namespace ormelvik::testing
