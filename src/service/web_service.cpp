#include "service/web_service.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <system_error>

#include "core/ascii_case.hpp"
#include "platform/url.hpp"

namespace ormelvik::service {

namespace {

using namespace std::chrono_literals;

constexpr auto kShutdownLimit = 5s;
constexpr auto kPreviousCloseLimit = 8s;

// Plain SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would
// let a second instance (or another program of the same user) bind the port
// beside a running one instead of failing.
void ReuseAddressOnly(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

std::string SystemText(int err) {
  return LowerFirst(std::error_code(err, std::system_category()).message());
}

// These two lines go straight to standard output, not through the logger.
void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string WebRequest::Query(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return {};
}

struct WebService::Instance {
  explicit Instance(const BoundedHttpServer::Limits& limits) : server(limits) {}

  BoundedHttpServer server;
  // Every request's context; a child of the sign-in's context.
  ContextPtr ctx;
  CancelFunc cancel;

  std::mutex mu;
  std::condition_variable cv;
  // Ends the stop delay early: a newer instance wants the port.
  ContextPtr delay;
  CancelFunc hurry;
  bool stopRequested = false;  // the shutdown itself has begun
  bool listening = false;      // the port is bound: connections queue up
  bool finished = false;
};

WebService::WebService(std::shared_ptr<LoggerService> logger, BoundedHttpServer::Limits limits)
    : logger_(std::move(logger)),
      limits_(limits),
      life_(Context::WithCancel(Context::Background()).first),
      end_life_([ctx = life_] { ctx->End(Error::Canceled()); }) {}

WebService::~WebService() {
  end_life_();
  std::vector<std::shared_ptr<Instance>> live;
  {
    std::lock_guard lk(mu_);
    for (auto& w : instances_)
      if (auto inst = w.lock()) live.push_back(std::move(inst));
  }
  for (auto& inst : live) {
    inst->cancel();
    std::unique_lock lk(inst->mu);
    inst->stopRequested = true;
    // Until the serving task has seen it: a stop that lands before the
    // instance listens is otherwise lost.
    while (!inst->finished) {
      inst->server.stop();
      inst->cv.wait_for(lk, 5ms);
    }
  }
  std::list<Task> tasks;
  {
    std::lock_guard lk(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

void WebService::HandleFunc(std::string pattern, WebHandler handler) {
  std::lock_guard lk(routes_mu_);
  routes_[std::move(pattern)] = std::move(handler);
}

void WebService::ServeHTTP(const WebRequest& request, WebResponse& response) {
  WebHandler handler;
  {
    std::lock_guard lk(routes_mu_);
    if (auto it = routes_.find(request.path); it != routes_.end()) {
      handler = it->second;
    } else {
      std::size_t best = 0;
      for (const auto& [pattern, h] : routes_) {
        if (pattern.empty() || pattern.back() != '/') continue;
        if (request.path.starts_with(pattern) && pattern.size() > best) {
          best = pattern.size();
          handler = h;
        }
      }
    }
  }
  if (!handler) {
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "404 page not found\n";
    return;
  }
  handler(request, response);
}

WebService::Started WebService::Start(const ContextPtr& ctx) {
  logger_->Debug("Start HTTP server");
  auto errors = std::make_shared<ServerErrors>();
  auto inst = std::make_shared<Instance>(limits_);
  std::tie(inst->ctx, inst->cancel) = Context::WithCancel(ctx);
  std::tie(inst->delay, inst->hurry) = Context::WithCancel(life_);

  auto& svr = inst->server;
  svr.set_socket_options(ReuseAddressOnly);
  // Before routing, so before any body is read.
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 405;
    res.set_header("Allow", "GET");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto dispatch = [this, rctx = inst->ctx](const httplib::Request& req, httplib::Response& res) {
    // The query read from the target as the browser sent it: the library's
    // own reading keeps only what follows the last "=" of a value.
    WebRequest request{req.method, req.path, ParseTargetQuery(req.target), rctx};
    WebResponse response;
    ServeHTTP(request, response);
    res.status = response.status;
    for (const auto& [k, v] : response.headers) res.set_header(k, v);
    if (!response.body.empty() || !response.contentType.empty())
      res.set_content(response.body, response.contentType.c_str());
  };
  svr.Get(".*", dispatch);

  std::shared_ptr<Instance> previous;
  {
    std::lock_guard lk(mu_);
    previous = std::exchange(server_, inst);
    std::erase_if(instances_, [](const auto& w) { return w.expired(); });
    instances_.push_back(inst);
  }
  // The previous sign-in's result page gives way to this sign-in, whose
  // browser may come back at once (a service that still knows the user
  // redirects without asking) and must find this instance, not that one:
  // the previous instance stops accepting now, and its stop delay ends.
  if (previous) {
    previous->hurry();
    std::lock_guard lk(previous->mu);
    previous->stopRequested = true;
    previous->server.stop();
  }
  Spawn([this, inst, previous, errors] { Serve(inst, previous, errors); });
  return Started{inst, errors};
}

void WebService::Serve(const std::shared_ptr<Instance>& inst,
                       const std::shared_ptr<Instance>& previous,
                       const std::shared_ptr<ServerErrors>& errors) {
  logger_->Info("Starting HTTP server...");
  // The previous instance may still hold the port: its stop may be under
  // way, or not yet called when a new sign-in cancelled the old one. Wait
  // for it to close, but no longer than its shutdown could take.
  if (previous) {
    const auto giveUp = Clock::now() + kPreviousCloseLimit;
    std::unique_lock lk(previous->mu);
    while (!previous->finished && !inst->ctx->Done() && !life_->Done() && Clock::now() < giveUp) {
      {
        std::lock_guard own(inst->mu);
        if (inst->stopRequested) break;
      }
      previous->cv.wait_for(lk, 5ms);
    }
  }
  std::optional<Error> failure;
  bool bound = false;
  {
    std::lock_guard lk(inst->mu);
    if (!inst->stopRequested) {
      errno = 0;
      if (inst->server.bind_to_port(std::string(kAddress), kPort)) {
        bound = true;
        inst->listening = true;
        inst->cv.notify_all();
      } else {
        int err = errno;
        failure = Error("listen tcp 127.0.0.1:25535: bind: " +
                        (err ? SystemText(err) : std::string("cannot bind the address")));
      }
    }
  }
  if (bound) {
    errno = 0;
    bool stopped = inst->server.listen_after_bind();
    std::lock_guard lk(inst->mu);
    if (!stopped && !inst->stopRequested) {
      int err = errno;
      failure = Error("accept tcp 127.0.0.1:25535: " +
                      (err ? SystemText(err) : std::string("server stopped serving")));
    }
  }
  {
    std::lock_guard lk(inst->mu);
    inst->finished = true;
    inst->cv.notify_all();
  }
  if (!failure) {
    WriteLine("server closed\n");
    return;
  }
  WriteLine("error listening for server: " + failure->Text() + "\n");
  // Waits for the sign-in to take it; gives up when the sign-in has ended.
  (void)errors->Send(inst->ctx, *failure);
}

bool WebService::WaitUntilListening(const std::shared_ptr<Instance>& inst, const ContextPtr& ctx,
                                    Clock::duration limit) {
  if (!inst) return false;
  const auto giveUp = Clock::now() + limit;
  std::unique_lock lk(inst->mu);
  while (!inst->listening && !inst->finished && !inst->stopRequested && !(ctx && ctx->Done()) &&
         !life_->Done() && Clock::now() < giveUp) {
    inst->cv.wait_for(lk, 5ms);
  }
  return inst->listening;
}

void WebService::Stop(const std::shared_ptr<Instance>& inst, const ContextPtr& ctx,
                      std::int64_t delayMs) {
  logger_->Debug("Stop HTTP server");
  if (!inst) return;
  Spawn([this, inst, ctx, delayMs] { Shutdown(inst, ctx, delayMs); });
}

void WebService::Shutdown(const std::shared_ptr<Instance>& inst, const ContextPtr& ctx,
                          std::int64_t delayMs) {
  if (delayMs > 0) (void)SleepFor(inst->delay, std::chrono::milliseconds(delayMs));
  auto [limit, release] = Context::WithTimeout(ctx, kShutdownLimit);
  {
    std::unique_lock lk(inst->mu);
    inst->stopRequested = true;
    // The library's stop only acts once the instance listens; repeat it
    // until the serving task has ended (it then has also waited for the
    // requests in progress), or give up at the limit.
    while (!inst->finished && !limit->Done() && !life_->Done()) {
      inst->server.stop();
      inst->cv.wait_for(lk, 5ms);
    }
  }
  release();
}

void WebService::Spawn(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Task> finished;
  std::lock_guard lk(mu_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      finished.splice(finished.end(), tasks_, it++);
    } else {
      ++it;
    }
  }
  tasks_.push_back(Task{std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  for (auto& t : finished) t.thread.join();
}

}  // namespace ormelvik::service
