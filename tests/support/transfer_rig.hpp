#pragma once
// A link creation wired as the program wires it (the assembly, with a
// recording shell and a plain HTTP client) against a real HTTP server on
// 127.0.0.1 whose "/api/link/new" records what it received, plus a stand-in
// for the page that feeds files chunk by chunk the way the page does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assembly/assembly.hpp"
#include "core/context.hpp"
#include "dto/records.hpp"
#include "model/records.hpp"
#include "platform/base64.hpp"
#include "platform/http/http_client.hpp"
#include "service/logger_service.hpp"
#include "service/session_service.hpp"
#include "service/upload/link_service.hpp"
#include "service/upload/upload_service.hpp"
#include "support/fake_shell.hpp"
#include "support/leak_checks.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace ormelvik::testing {

// Gives a plain curl client, or none.
class TestClientProvider : public HTTPClientProvider {
 public:
  std::shared_ptr<HttpClient> Client() override {
    if (onClient) onClient();
    return client;
  }
  std::shared_ptr<HttpClient> client = NewCurlHttpClient();
  std::function<void()> onClient;  // runs inside Client(), on the creation's thread
};

// What "/api/link/new" saw of one request.
struct Received {
  std::string contentLength;  // the header as sent
  std::string contentType;
  std::string body;
  bool readerOk = false;  // the whole announced body arrived
};

// The service side: records each request, then answers as scripted. Hooks
// run inside the handler; they wait on the server's lifetime at most.
class LinkSink {
 public:
  struct Answer {
    int status = 200;
    std::string body =
        R"({"url":"https://l.example/x","text":"Votre lien","userCarbon":12.5,"sparedCarbon":3,"counters":[{"name":"car","value":1.5,"unit":"km"}]})";
    std::string contentType = "application/json";
  };

  LinkSink() {
    // httplib parses a multipart/form-data body itself and never hands over
    // its bytes; the handler must see the body exactly as sent, so the sent
    // type moves to another header and the body arrives under a neutral one.
    srv_.server().set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      auto& r = const_cast<httplib::Request&>(req);  // the server's own, non-const object
      if (auto it = r.headers.find("Content-Type"); it != r.headers.end()) {
        std::string sent = it->second;
        it->second = "application/octet-stream";
        r.headers.emplace("X-Sent-Content-Type", sent);
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    srv_.server().Get("/ready", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    srv_.server().Post("/api/link/new", [this](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
      Received rec;
      rec.contentLength = req.get_header_value("Content-Length");
      rec.contentType = req.get_header_value("X-Sent-Content-Type");
      Answer answer;
      std::function<void(const std::string&)> onBytes;
      std::function<void()> beforeAnswer;
      bool readBody;
      {
        std::lock_guard lk(mu_);
        answer = answer_;
        onBytes = onBytes_;
        beforeAnswer = beforeAnswer_;
        readBody = readBody_;
        ++requests_;
      }
      if (readBody) {
        rec.readerOk = reader([&](const char* data, std::size_t n) {
          rec.body.append(data, n);
          if (onBytes) onBytes(rec.body);
          return true;
        });
        if (rec.readerOk && beforeAnswer) beforeAnswer();
      }
      {
        std::lock_guard lk(mu_);
        received_.push_back(rec);
        cv_.notify_all();
      }
      res.status = answer.status;
      if (!readBody) res.set_header("Connection", "close");
      res.set_content(answer.body, answer.contentType);
    });
    srv_.Start();
    // One request served means the server's workers all exist: a thread
    // count taken from now on is the baseline.
    HttpRequest ready;
    ready.url = srv_.Url("/ready");
    auto res = NewCurlHttpClient()->Do(Context::Background(), ready);
    EXPECT_TRUE(res && res->status == 200) << "loopback server not ready";
  }

  // The handlers use the members below: stop serving before they go.
  ~LinkSink() { srv_.Stop(); }

  std::string BaseUrl() const { return srv_.Url(""); }
  const ContextPtr& Lifetime() const { return srv_.Lifetime(); }

  void SetAnswer(Answer a) {
    std::lock_guard lk(mu_);
    answer_ = std::move(a);
  }
  // Called with the body received so far after each piece.
  void OnBytes(std::function<void(const std::string&)> f) {
    std::lock_guard lk(mu_);
    onBytes_ = std::move(f);
  }
  // Called once the whole body has arrived, before the answer.
  void BeforeAnswer(std::function<void()> f) {
    std::lock_guard lk(mu_);
    beforeAnswer_ = std::move(f);
  }
  // Answer at once without reading the body.
  void AnswerEarly() {
    std::lock_guard lk(mu_);
    readBody_ = false;
  }

  int Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  // Waits for the handler of the n-th request (from 1) to have finished.
  Received WaitReceived(std::size_t n = 1) {
    std::unique_lock lk(mu_);
    bool done = cv_.wait_for(lk, std::chrono::seconds(30), [&] { return received_.size() >= n; });
    EXPECT_TRUE(done) << "no request reached the server";
    return done ? received_[n - 1] : Received{};
  }

 private:
  LoopbackServer srv_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Answer answer_;
  std::function<void(const std::string&)> onBytes_;
  std::function<void()> beforeAnswer_;
  bool readBody_ = true;
  int requests_ = 0;
  std::vector<Received> received_;
};

// One file as the page holds it.
struct PageFile {
  std::string key;
  std::string name;
  std::string bytes;
  std::size_t chunk = 64 * 1024;
  std::chrono::milliseconds pause{0};  // before each chunk, like a slow disk
};

// Feeds files the way the page does: one chunk write at a time, awaited; a
// failed write ends that file; then CloseFile.
class PageFeeder {
 public:
  PageFeeder(controller::UploadBindings& upload, std::vector<PageFile> files)
      : upload_(upload), files_(std::move(files)) {}
  // A page still waiting here is a failed test: a fresh registry releases
  // its write, so that the test ends instead of hanging.
  ~PageFeeder() {
    if (!EndsWithin(std::chrono::seconds(0))) upload_.Init({});
    Join();
  }

  // Runs before each chunk write with the number of chunks written so far
  // in all files (a test may hold the page there).
  std::function<void(std::size_t)> beforeChunk;

  void Start() {
    thread_ = std::thread([this] {
      std::size_t written = 0;
      for (const auto& f : files_) {
        for (std::size_t at = 0; at < f.bytes.size(); at += f.chunk) {
          if (beforeChunk) beforeChunk(written++);
          std::this_thread::sleep_for(f.pause);
          auto piece = std::string_view(f.bytes).substr(at, f.chunk);
          Status s = upload_.WriteFileChunk(f.key, f.name, Base64StdEncode(piece));
          std::lock_guard lk(mu_);
          writes_.push_back(s);
          if (!s) break;
        }
        Status c = upload_.CloseFile(f.key);
        std::lock_guard lk(mu_);
        closes_.push_back(c);
      }
      std::lock_guard lk(mu_);
      ended_ = true;
      endedCv_.notify_all();
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // True when the feeding ended within `limit`.
  bool EndsWithin(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return endedCv_.wait_for(lk, limit, [this] { return ended_ || !thread_.joinable(); });
  }
  std::vector<Status> Writes() {
    std::lock_guard lk(mu_);
    return writes_;
  }
  std::vector<Status> Closes() {
    std::lock_guard lk(mu_);
    return closes_;
  }
  std::size_t FailedWrites() {
    std::size_t n = 0;
    for (const auto& s : Writes()) n += s ? 0 : 1;
    return n;
  }

 private:
  controller::UploadBindings& upload_;
  std::vector<PageFile> files_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable endedCv_;
  bool ended_ = false;
  std::vector<Status> writes_;
  std::vector<Status> closes_;
};

// True once the process is back to `want` threads. A thread that has
// delivered its result may take a moment to be gone; one left waiting never
// goes.
inline bool BackToThreads(std::size_t want) {
  for (int i = 0; i < 200; ++i) {
    if (static_cast<std::size_t>(ThreadCount()) <= want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<std::size_t>(ThreadCount()) <= want;
}

// The program's own wiring (the assembly), with a recording shell and a
// plain HTTP client instead of a signed-in one; a test drives its link
// creation through the two bindings the page calls.
struct TransferRig {
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<TestClientProvider> clients = std::make_shared<TestClientProvider>();
  std::ostringstream log;
  // The configuration file would go here; a link creation never writes it.
  TempDir home;
  app::Program program = app::Build(
      app::Settings{"https://service.invalid", "cid", "http://127.0.0.1:9/repo.json", "0.4.1"},
      {.shell = {Context::Background(), shell},
       .logger = std::make_shared<service::LoggerService>(0, &log, [] { return std::string("T"); }),
       .configFile = home / "config.json",
       .clients = clients});
  std::shared_ptr<service::UploadService> uploads = program.upload;
  std::shared_ptr<service::SessionService> sessions = program.sessions;
  controller::UploadBindings& upload = *program.uploadBindings;
  controller::LinkBindings& link = *program.linkBindings;
  void UseBaseUrl(const std::string& url) {
    auto s = std::make_shared<model::Session>();
    s->Id = "3d0f6f6e-8c55-4c2e-9a57-1f0b2a7c9e11";
    s->BaseUrl = url;
    sessions->SetCurrent(s);
  }
  // Starts LinkCreate on a thread of its own, as the bridge does; the page
  // made the call now, or at `order`.
  std::future<Result<dto::CreatedLinkResponse>> StartLinkCreate(dto::CreateLink req,
                                                                CallOrder order = CallOrder::Next()) {
    return std::async(std::launch::async,
                      [this, order, req = std::move(req)] { return link.LinkCreate(order, req); });
  }
  std::string Log() {
    return log.str();  // read only once the creation has ended
  }
  std::vector<std::string> Progress() {
    std::vector<std::string> out;
    for (const auto& e : shell->Events()) {
      EXPECT_EQ(e.name, "progress");
      out.push_back(e.payload);
    }
    return out;
  }
};

inline dto::CreateLink Request(const std::vector<PageFile>& files, std::int64_t recipients,
                               std::vector<std::int64_t> announced = {}) {
  dto::CreateLink req;
  req.Recipients = recipients;
  req.Documents.emplace();
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::int64_t size =
        i < announced.size() ? announced[i] : static_cast<std::int64_t>(files[i].bytes.size());
    req.Documents->push_back({files[i].key, files[i].name, size});
  }
  return req;
}

inline std::vector<std::string> Keys(const std::vector<PageFile>& files) {
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  return keys;
}

}  // namespace ormelvik::testing
