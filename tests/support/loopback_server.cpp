#include "support/loopback_server.hpp"

#include <chrono>
#include <stdexcept>

namespace ormelvik::testing {

LoopbackServer::LoopbackServer() {
  std::tie(lifetime_, end_lifetime_) = Context::WithCancel(Context::Background());
  // An idle keep-alive connection holds a worker until this passes, also
  // after stop: keep it short.
  server_.set_keep_alive_timeout(1);
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The socket listens already; wait until the accept loop runs so that a
  // prompt Stop() is not lost.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::Stop() {
  end_lifetime_();
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace ormelvik::testing
