#include "support/leak_checks.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ormelvik::testing {

int ThreadCount() {
  static const bool runtimeThreadsStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtimeThreadsStarted;
  int n = 0;
  std::error_code ec;
  // Each entry is one live thread, the calling one included.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

bool WaitForThreadCount(int count, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (ThreadCount() > count) {
    // The deadline is checked after the count, so even a zero timeout takes one measurement.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int ThreadsNamed(std::string_view name) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

bool PortRefuses(int port) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(sock);
  // A completed handshake is enough to count as accepting; no data is exchanged.
  return rc != 0;
}

namespace {

// With `refusing` false and a listener that appears after 12 ms, the probes at about 0, 5 and 10
// ms fail and the one near 15 ms returns true.
bool WaitForPort(int port, bool refusing, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (PortRefuses(port) != refusing) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool WaitForPortToRefuse(int port, std::chrono::milliseconds timeout) {
  return WaitForPort(port, true, timeout);
}

bool WaitForPortToAccept(int port, std::chrono::milliseconds timeout) {
  return WaitForPort(port, false, timeout);
}

int HoldPort(int port) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  if (holder < 0) return -1;
  int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Nothing calls accept() on this socket, yet the kernel completes handshakes into the backlog,
  // so PortRefuses() sees a held port as accepting.
  if (::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(holder, 1) != 0) {
    ::close(holder);
    return -1;
  }
  return holder;
}

}  // namespace ormelvik::testing
