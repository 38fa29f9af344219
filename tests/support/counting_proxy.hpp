#pragma once
// An HTTP proxy on 127.0.0.1 that counts the requests it is given: it
// forwards plain requests (absolute-form targets) to the named port on
// 127.0.0.1, whatever host they name, one request per connection; or, when
// told so, answers every request and every tunnel with 407.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ormelvik::testing {

class CountingProxy {
 public:
  explicit CountingProxy(bool askForPassword = false);
  ~CountingProxy();
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  int port() const { return port_; }
  // The request lines it was given ("GET http://host:port/path HTTP/1.1",
  // "CONNECT host:443 HTTP/1.1"), in order.
  std::vector<std::string> Seen() const;

 private:
  void Serve(int client);

  const bool askForPassword_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  std::thread thread_;
};

}  // namespace ormelvik::testing
