#pragma once
// A server on 127.0.0.1 that answers one request before it has read the
// body: as soon as the headers are in (or when the test says), then, as
// common servers do, keeps reading and dropping what the client still
// sends until it stops or pauses longer than `idle`. Without `drain` it
// closes at once instead, and the unread body makes its side reset the
// connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace ormelvik::testing {

struct EarlyAnswerOptions {
  bool drain = true;
  std::chrono::milliseconds idle = std::chrono::seconds(10);
  // Runs between reading the headers and answering (bounded by the test).
  std::function<void()> beforeAnswer;
};

class EarlyAnsweringServer {
 public:
  using Options = EarlyAnswerOptions;

  explicit EarlyAnsweringServer(std::string answer, Options options = {})
      : answer_(std::move(answer)), options_(std::move(options)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EarlyAnsweringServer() {
    shutdown(fd_, SHUT_RDWR);  // wakes a pending accept
    thread_.join();
    close(fd_);
  }
  EarlyAnsweringServer(const EarlyAnsweringServer&) = delete;
  EarlyAnsweringServer& operator=(const EarlyAnsweringServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Url() const { return BaseUrl() + "/upload"; }

  // A whole answer with a JSON body.
  static std::string JsonAnswer(const std::string& statusLine, const std::string& json) {
    return "HTTP/1.1 " + statusLine +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
           "\r\nConnection: close\r\n\r\n" + json;
  }

 private:
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    const auto ms = options_.idle.count();
    timeval tv{.tv_sec = static_cast<time_t>(ms / 1000),
               .tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000)};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[65536];
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    if (options_.beforeAnswer) options_.beforeAnswer();
    (void)!write(c, answer_.data(), answer_.size());
    while (options_.drain && recv(c, buf, sizeof buf, 0) > 0) {
    }
    close(c);
  }

  std::string answer_;
  Options options_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ormelvik::testing
