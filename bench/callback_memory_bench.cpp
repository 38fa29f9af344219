// Memory of the sign-in callback server under a request with a large body.
//
// One client POSTs a body of the given size to "/callback", streaming it
// from a fixed buffer as fast as the server takes it. The same request goes
// first to the program's WebService on 127.0.0.1:25535, then, as the
// reference, to a plain cpp-httplib server that routes every method (as
// the callback server once did). For each: the growth of the process's peak
// resident memory (VmHWM, reset in between), the bytes the server took
// before it answered or closed, and its answer's status.
//
//   flock /tmp/ormelvik-port25535.lock callback_memory_bench [--mib 400]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "service/logger_service.hpp"
#include "service/signin/web_service.hpp"

namespace {

using namespace ormelvik;
using Clock = std::chrono::steady_clock;

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Outcome {
  long long sent = 0;
  int status = 0;
  double seconds = 0;
};

// Sends the head and then the body until it is all sent or the server stops
// taking it; then reads the answer's status line.
Outcome Post(int port, long long size) {
  Outcome out;
  const auto start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return out;
  const std::string head =
      "POST /callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/octet-stream\r\nContent-Length: " +
      std::to_string(size) + "\r\n\r\n";
  (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  static char chunk[1 << 16];
  std::memset(chunk, 'x', sizeof chunk);
  while (out.sent < size) {
    pollfd p{fd, POLLOUT | POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0 || (p.revents & (POLLIN | POLLERR | POLLHUP))) break;
    ssize_t n = ::send(fd, chunk, std::min<long long>(sizeof chunk, size - out.sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    out.sent += n;
  }
  char answer[64] = {};
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 60000) > 0 && ::recv(fd, answer, sizeof answer - 1, 0) > 12)
    out.status = std::atoi(answer + 9);
  ::close(fd);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

void Report(const char* who, long before, long after, const Outcome& o, long long size) {
  std::printf("%-44s peak RSS +%7.1f MiB   body taken %6.1f of %.0f MiB   answer %d   %.2f s\n", who,
              (after - before) / 1024.0, o.sent / 1048576.0, size / 1048576.0, o.status, o.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  long long mib = 400;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--mib") mib = std::atoll(argv[i + 1]);
  const long long size = mib << 20;
  std::printf("process peak RSS at start: %.1f MiB\n", PeakKiB() / 1024.0);

  {
    service::WebService web(service::LoggerService::NewLoggerService(3));
    web.HandleFunc("/callback", [](const service::WebRequest&, service::WebResponse& res) {
      res.status = 303;
      res.headers = {{"Location", "/success.html"}};
    });
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto started = web.Start(ctx);
    if (!web.WaitUntilListening(started.instance, ctx, std::chrono::seconds(10))) {
      std::fprintf(stderr, "port 25535 is taken\n");
      return 1;
    }
    ResetPeak();
    const long before = PeakKiB();
    const Outcome o = Post(service::WebService::kPort, size);
    Report("callback server (WebService)", before, PeakKiB(), o, size);
    web.Stop(started.instance, Context::Background(), 0);
    cancel();
  }

  httplib::Server plain;
  plain.Post("/callback", [](const httplib::Request&, httplib::Response& res) { res.status = 303; });
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ResetPeak();
  const long before = PeakKiB();
  const Outcome o = Post(port, size);
  Report("reference: cpp-httplib routing every method", before, PeakKiB(), o, size);
  plain.stop();
  serving.join();
  return 0;
}
