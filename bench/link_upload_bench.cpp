// Upload throughput of the link request path against curl.
//
// A generated file goes into LinkBindings.LinkCreate towards a local sink
// server by one of the page's two roads, then the same bytes go to the same
// sink with `curl -X POST -T FILE`. Prints the throughputs, their ratio and
// the peak resident memory of the process that ran the link creation.
//   body    the file whole, as the window reads a picked file: its bytes
//           read from disk in 1 MiB pieces (the web view's stream), framed
//           as a form, through FeedUploadBody into the upload stream;
//   chunks  UploadBindings.WriteFileChunk in 64 KiB chunks of Base64 text.
//           The file repeats 16 distinct random 64 KiB blocks, so that the
//           Base64 text of every chunk can be prepared once: encoding is the
//           page's work (another process), and leaving it out measures the
//           back end's path alone.
//
//   link_upload_bench [--sizes 100,1024] [--roads body,chunks] [--runs 3] [--dir /tmp] [--curl no]
//     sizes in MiB; each size and road runs in a fresh process for its own peak RSS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/upload/link_bindings.hpp"
#include "controller/upload/upload_bindings.hpp"
#include "core/shell.hpp"
#include "model/records.hpp"
#include "platform/base64.hpp"
#include "platform/http/http_client.hpp"
#include "service/logger_service.hpp"
#include "service/session_service.hpp"
#include "service/upload/link_service.hpp"
#include "service/upload/upload_body.hpp"
#include "service/upload/upload_body_feed.hpp"
#include "service/upload/upload_service.hpp"

// Handed to posix_spawnp in RunCurl, so that curl runs with this process's environment.
extern char** environ;

namespace {

using namespace ormelvik;
// Must stay a multiple of 8, since MakeBlocks fills blocks 8 bytes at a time, and must divide 1
// MiB, so that EnsureFile's whole chunks end exactly at the wanted size.
constexpr std::size_t kChunk = 64 * 1024;
constexpr int kBlocks = 16;

// The seed is fixed because the blocks are made more than once: EnsureFile writes them to disk and
// FeedChunks makes them again in the child process. Both roads and curl thus send the same bytes.
std::vector<std::string> MakeBlocks() {
  std::mt19937_64 rng(20240613);
  std::vector<std::string> blocks(kBlocks, std::string(kChunk, '\0'));
  for (auto& b : blocks) {
    for (std::size_t i = 0; i < kChunk; i += 8) {
      std::uint64_t v = rng();
      std::memcpy(b.data() + i, &v, 8);
    }
  }
  return blocks;
}

std::string EnsureFile(const std::string& dir, std::size_t mib) {
  std::string path = dir + "/ormelvik-link-bench-" + std::to_string(mib) + "MiB.bin";
  std::uint64_t want = static_cast<std::uint64_t>(mib) << 20;
  // Opened at its end, so that tellg gives the size. A file left by an earlier run is used again
  // when its length matches, by length alone; one of another length is written anew.
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  if (probe && static_cast<std::uint64_t>(probe.tellg()) == want) return path;
  auto blocks = MakeBlocks();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Block i % 16 goes to chunk i, the same order FeedChunks uses. For 100 MiB that is 1600 chunks,
  // the 16 blocks 100 times over.
  for (std::uint64_t at = 0, i = 0; at < want; at += kChunk, ++i) {
    out.write(blocks[i % kBlocks].data(), kChunk);
  }
  return path;
}

// The sink: one connection at a time; reads the announced body and drops it,
// answers a CreatedLink that says how many bytes arrived.
[[noreturn]] void RunSink(int listenFd) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    int c = accept(listenFd, nullptr, nullptr);
    if (c < 0) continue;
    std::string head;
    std::size_t end = std::string::npos;
    // The head may arrive in several pieces, so it is gathered until the blank line that ends it;
    // the last piece may already hold the start of the body.
    while (end == std::string::npos) {
      ssize_t n = recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      head.append(buf.data(), static_cast<std::size_t>(n));
      end = head.find("\r\n\r\n");
    }
    if (end == std::string::npos) {
      close(c);
      continue;
    }
    // Header names may come in any case, so they are searched in lower case.
    std::string lower = head.substr(0, end);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    auto at = lower.find("content-length:");
    // 15 is the length of "content-length:"; atoll skips the space after it. A request without the
    // header counts as announcing 0 bytes.
    long long length = at == std::string::npos ? 0 : std::atoll(lower.c_str() + at + 15);
    // curl can ask for this interim answer before a large body and holds the body back for a while
    // when none comes, which would count against its time.
    if (lower.find("100-continue") != std::string::npos) {
      const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
      send(c, cont, sizeof cont - 1, 0);
    }
    // Body bytes that came along with the head count too. With a head ending at 150 and 1000 bytes
    // received, 1000 - 150 - 4 = 846 of them are body.
    long long got = static_cast<long long>(head.size() - end - 4);
    while (got < length) {
      ssize_t n = recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += n;
    }
    std::string body = "{\"url\":\"u\",\"text\":\"received " + std::to_string(got) + " of " +
                       std::to_string(length) + "\"}";
    // A body cut short is answered with 400, which is how a run that lost bytes shows up as failed
    // instead of fast.
    std::string res = std::string(got == length ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
                      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    // Without MSG_NOSIGNAL, a client that has already gone would end the sink with SIGPIPE, and
    // the later runs with it.
    send(c, res.data(), res.size(), MSG_NOSIGNAL);
    close(c);
  }
}

// Hands out the same curl client for every request of its process.
class OneClient : public HTTPClientProvider {
 public:
  std::shared_ptr<HttpClient> Client() override { return client_; }

 private:
  std::shared_ptr<HttpClient> client_ = NewCurlHttpClient();
};

class CountingShell : public Shell {
 public:
  Result<std::string> MessageDialog(const MessageDialogOptions&) override { return Fail("none"); }
  void OpenUrl(const std::string&) override {}
  void ShowWindow() override {}
  void UploadEnded(const std::optional<std::string>&) override {}
  void EmitEvent(const std::string&, const std::string&) override { ++events; }
  std::atomic<int> events{0};
};

// One run's result. `ok` starts false, so a run that reports nothing counts as failed;
// `peakRssKiB` stays 0 for curl, which is not measured.
struct Figures {
  double seconds = 0;
  long peakRssKiB = 0;
  bool ok = false;
  std::string detail;
};

// The page's chunk writes: 64 KiB of the file at a time as Base64 text.
std::string FeedChunks(controller::UploadBindings& upload, std::uint64_t size) {
  auto blocks = MakeBlocks();
  std::vector<std::string> encoded;
  // Encoding 16 blocks serves every chunk, so this preparation costs the same for 1024 MiB as for
  // 100.
  for (const auto& b : blocks) encoded.push_back(Base64StdEncode(b));
  std::string failure;
  for (std::uint64_t at = 0, i = 0; at < size; at += kChunk, ++i) {
    // "file1" is the id that RunOurs gives to Init and to the document in its request; the three
    // must agree for the bytes to reach that link.
    Status s = upload.WriteFileChunk("file1", "bench.bin", encoded[i % kBlocks]);
    if (!s) {
      failure = "chunk write: " + s.error().Text();
      break;
    }
  }
  (void)upload.CloseFile("file1");
  // Empty when every chunk was taken, as in FeedBody; otherwise the first error, after which no
  // more chunks are written.
  return failure;
}

// The file whole, as the window reads a picked one: the form's framing from
// memory around the file's bytes read from disk, one 1 MiB read at a time.
std::string FeedBody(service::UploadService& uploads, const std::string& transfer, const std::string& file,
                     std::uint64_t size) {
  const std::string boundary = "----WebKitFormBoundaryBenchmark0123";
  const std::string header = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bench.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n";
  const std::string trailer = "\r\n--" + boundary + "--\r\n";
  auto body = uploads.OpenBody(transfer, "file1");
  if (!body) return "body refused: " + body.error().Text();
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + file;
  // The next piece `read` has to give; it only moves forward, and from 3 on each call answers 0,
  // the end of the body.
  int part = 0;  // header, file, trailer, end
  service::BodyRead read = [&](std::span<char> into) -> Result<std::size_t> {
    for (;;) {
      // Header and trailer each go out in one piece, so `into` must have room for the whole of
      // either. File bytes fill as much of it as one read gives.
      if (part == 0) {
        ++part;
        std::copy(header.begin(), header.end(), into.begin());
        return header.size();
      }
      if (part == 1) {
        ssize_t n = ::read(fd, into.data(), into.size());
        if (n < 0) return Fail("read failed");
        if (n > 0) return static_cast<std::size_t>(n);
        // The end of the file is not the end of the body: going round the loop gives the trailer
        // at once, where returning this 0 would end the form without its closing boundary.
        ++part;
        continue;
      }
      if (part == 2) {
        ++part;
        std::copy(trailer.begin(), trailer.end(), into.begin());
        return trailer.size();
      }
      return std::size_t{0};
    }
  };
  std::vector<char> buffer(1 << 20);
  // `size` is the file's own length, without the form's framing, and `boundary` must be the one
  // used in the header and trailer above.
  Status s = service::FeedUploadBody(**body, read, boundary, static_cast<std::int64_t>(size), buffer);
  close(fd);
  return s ? std::string() : "body: " + s.error().Text();
}

// Runs in a child process of its own.
Figures RunOurs(int port, std::size_t mib, const std::string& road, const std::string& file) {
  auto uploads = std::make_shared<service::UploadService>();
  auto sessions = std::make_shared<service::SessionService>(nullptr);
  auto session = std::make_shared<model::Session>();
  session->BaseUrl = "http://127.0.0.1:" + std::to_string(port);
  sessions->SetCurrent(session);
  auto logger = service::LoggerService::NewLoggerService(3);
  auto links =
      std::make_shared<service::LinkService>(std::make_shared<OneClient>(), uploads, sessions, logger);
  auto shell = std::make_shared<CountingShell>();
  controller::UploadBindings upload(uploads);
  controller::LinkBindings link({Context::Background(), shell}, links);

  const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
  dto::CreateLink req;
  req.Recipients = 1;
  req.Documents = std::vector<dto::Document>{{"file1", "bench.bin", static_cast<std::int64_t>(size)}};

  auto start = std::chrono::steady_clock::now();
  auto transfer = upload.Init({"file1"});
  Result<dto::CreatedLinkResponse> res = Fail("not run");
  std::thread creation([&] { res = link.LinkCreate(CallOrder::Next(), req); });
  std::string failure =
      road == "body" ? FeedBody(*uploads, *transfer, file, size) : FeedChunks(upload, size);
  creation.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Figures f;
  f.seconds = secs;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  f.peakRssKiB = ru.ru_maxrss;
  if (!res) {
    f.detail = res.error().Text();
  } else if (res->Status != "success" || !res->Data) {
    f.detail = "status " + res->Status;
  } else {
    f.ok = true;
    f.detail = res->Data->Text + ", " + std::to_string(shell->events.load()) + " progress events";
  }
  if (!failure.empty()) f.detail += " (" + failure + ")";
  return f;
}

// Runs RunOurs in a child and brings its Figures back through a pipe as one line of text, such as
// "1.250000 48000 1 received ...". The detail comes last because it contains spaces.
Figures ForkOurs(int port, std::size_t mib, const std::string& road, const std::string& file) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures f = RunOurs(port, mib, road, file);
    std::string line = std::to_string(f.seconds) + " " + std::to_string(f.peakRssKiB) + " " +
                       (f.ok ? "1" : "0") + " " + f.detail;
    (void)!write(fds[1], line.data(), line.size());
    // Leaves without flushing stdio, since the child holds a copy of whatever the parent had
    // printed but not yet written, and that would appear twice.
    _exit(0);
  }
  // The parent's copy of the writing end must go, or the read loop would never see the end of the
  // pipe.
  close(fds[1]);
  std::string line;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) line.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // Waits only after reading to the end, so that the child can't be stuck on a full pipe while the
  // parent waits for it.
  waitpid(pid, nullptr, 0);
  Figures f;
  std::istringstream in(line);
  // Stays 0 when the child died before writing its line, which makes the run a failed one.
  int ok = 0;
  in >> f.seconds >> f.peakRssKiB >> ok;
  f.ok = ok == 1;
  std::getline(in, f.detail);
  return f;
}

Figures RunCurl(int port, const std::string& file) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/link/new";
  std::vector<std::string> args = {"curl", "-sS",          "-o", "/dev/null",
                                   "-w",   "%{http_code}", "-X", "POST",
                                   "-T",   file,           "-H", "Content-Type: application/octet-stream",
                                   url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "curl", &fa, nullptr, argv.data(), environ) != 0) return {};
  close(fds[1]);
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && out == "200";
  f.detail = "HTTP " + out;
  posix_spawn_file_actions_destroy(&fa);
  return f;
}

// `v` must not be empty. For an even count it takes the upper of the two middle values: {100, 120}
// gives 120. Sorting works on a copy.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {100, 1024};
  std::vector<std::string> roads = {"body", "chunks"};
  int runs = 3;
  bool withCurl = true;
  std::string dir = "/tmp";
  // Options come in pairs of name and value; an unknown name is skipped with its value, and a last
  // name without one is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--sizes") {
      sizes.clear();
      std::stringstream ss(argv[i + 1]);
      std::string item;
      while (std::getline(ss, item, ',')) sizes.push_back(std::stoul(item));
    } else if (a == "--roads") {
      roads.clear();
      std::stringstream ss(argv[i + 1]);
      std::string item;
      while (std::getline(ss, item, ',')) {
        if (item != "body" && item != "chunks") {
          std::fprintf(stderr, "unknown road %s (body, chunks)\n", item.c_str());
          return 2;
        }
        roads.push_back(item);
      }
    } else if (a == "--runs") {
      // A text that is no number reads as 0 and so becomes one run.
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--curl") {
      withCurl = std::string(argv[i + 1]) != "no";
    } else if (a == "--dir") {
      dir = argv[i + 1];
    }
  }

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one, which getsockname reads back below.
  // Listening starts before the fork, so a client that connects before the sink accepts waits in
  // the queue.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    std::perror("sink");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  pid_t sink = fork();
  // RunSink never returns, so the child can't fall through into the measurements.
  if (sink == 0) RunSink(fd);
  close(fd);

  std::printf("%8s %7s %12s %12s %7s %14s\n", "size", "road", "ours MB/s", "curl MB/s", "ratio",
              "ours peak RSS");
  int exitCode = 0;
  for (std::size_t mib : sizes) {
    std::string file = EnsureFile(dir, mib);
    for (const std::string& road : roads) {
      std::vector<double> ours, theirs;
      long peak = 0;
      // Our run and curl's take turns, so that a change in the machine's load touches both alike.
      for (int r = 0; r < runs; ++r) {
        Figures o = ForkOurs(port, mib, road, file);
        // With curl left out, the tiny time only avoids dividing by zero; the curl column is then
        // huge, the ratio prints as 0.00, and neither means anything.
        Figures c = withCurl ? RunCurl(port, file) : Figures{1e-9, 0, true, "skipped"};
        // A failed run is left out of both lists, so the medians compare the same runs; the others
        // go on, and the program ends with 1.
        if (!o.ok || !c.ok) {
          std::fprintf(stderr, "run failed: ours %s | curl %s\n", o.detail.c_str(), c.detail.c_str());
          exitCode = 1;
          continue;
        }
        // Sizes are in MiB but rates in MB: 100 MiB is 104.8576 MB, so half a second gives 209.7
        // MB/s.
        double mb = static_cast<double>(mib) * 1048576.0 / 1e6;
        ours.push_back(mb / o.seconds);
        theirs.push_back(mb / c.seconds);
        peak = std::max(peak, o.peakRssKiB);
      }
      // With no good run there is no row, and Median would have nothing to pick from.
      if (ours.empty()) continue;
      double mo = Median(ours), mc = Median(theirs);
      // A ratio above 1 means our path was faster than curl. The memory is the highest peak of the
      // good runs, not a median.
      std::printf("%5zu MiB %7s %12.1f %12.1f %7.2f %10.1f MiB\n", mib, road.c_str(), mo, mc, mo / mc,
                  static_cast<double>(peak) / 1024.0);
      std::fflush(stdout);
    }
  }
  // The sink loops for ever, so it has to be ended by a signal and then collected.
  kill(sink, SIGTERM);
  waitpid(sink, nullptr, 0);
  return exitCode;
}
