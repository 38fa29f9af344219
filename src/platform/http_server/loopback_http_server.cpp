#include "platform/http_server/loopback_http_server.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <utility>

#include "core/ascii_case.hpp"
#include "core/context_wait.hpp"

namespace ormelvik {

namespace {

using namespace std::chrono_literals;

constexpr auto kShutdownLimit = 5s;
// How long a run waits for the previous one to give the port up: longer
// than that one's shutdown may take.
constexpr auto kPreviousCloseLimit = 8s;

// Plain SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would
// let a second run (or another program of the same user) bind the port
// beside a running one instead of failing.
void ReuseAddressOnly(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

std::string SystemText(int err) {
  return LowerFirst(std::error_code(err, std::system_category()).message());
}

}  // namespace

struct LoopbackHttpServer::Instance {
  explicit Instance(const BoundedHttpServer::Limits& limits) : server(limits) {
    // The library's stop only acts once its accept loop runs, and it gives
    // no word of that moment but this call, made as the loop starts: a stop
    // asked for before then is issued from here.
    server.new_task_queue = [this, make = server.new_task_queue] {
      {
        std::lock_guard lk(mu);
        running = true;
        IssueStop();
      }
      return make();
    };
  }

  // Stops accepting; once the requests in progress are done, the serving
  // task ends (finished). Works at any stage: before the bind, between the
  // bind and the accept loop, and while it runs.
  void RequestStop() {
    {
      std::lock_guard lk(mu);
      stopRequested = true;
      IssueStop();
    }
    unwanted();
  }

  BoundedHttpServer server;
  // Every request's context; a child of the starter's context.
  ContextPtr ctx;
  CancelFunc cancel;
  // Ends when the run is no longer wanted: its stop was asked for, or its
  // context ended. Waits on its behalf end with it.
  ContextPtr wanted;
  CancelFunc unwanted;
  // Ends the stop delay early: a newer run wants the port.
  ContextPtr delay;
  CancelFunc hurry;

  std::mutex mu;
  std::condition_variable cv;  // notified on every change below
  bool stopRequested = false;  // the shutdown itself has begun
  bool listening = false;      // the port is bound: connections queue up
  bool running = false;        // the accept loop has started
  bool stopIssued = false;
  bool finished = false;

 private:
  // Under mu. The library's stop, once, and only when it can act.
  void IssueStop() {
    if (!stopRequested || !running || stopIssued || finished) return;
    stopIssued = true;
    server.stop();
  }
};

LoopbackHttpServer::LoopbackHttpServer(std::string address, int port, BoundedHttpServer::Limits limits,
                                       Handler handler)
    : address_(std::move(address)),
      port_(port),
      limits_(limits),
      handler_(std::move(handler)),
      life_(Context::WithCancel(Context::Background()).first),
      end_life_([ctx = life_] { ctx->End(Error::Canceled()); }) {}

LoopbackHttpServer::~LoopbackHttpServer() {
  end_life_();
  std::vector<std::shared_ptr<Instance>> live;
  {
    std::lock_guard lk(mu_);
    for (auto& w : instances_)
      if (auto inst = w.lock()) live.push_back(std::move(inst));
  }
  for (auto& inst : live) {
    inst->cancel();
    inst->RequestStop();
    std::unique_lock lk(inst->mu);
    inst->cv.wait(lk, [&] { return inst->finished; });
  }
  tasks_.Join();
}

std::shared_ptr<LoopbackHttpServer::Instance> LoopbackHttpServer::Start(const ContextPtr& ctx,
                                                                        Observer observer) {
  auto inst = std::make_shared<Instance>(limits_);
  std::tie(inst->ctx, inst->cancel) = Context::WithCancel(ctx);
  std::tie(inst->wanted, inst->unwanted) = Context::WithCancel(inst->ctx);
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
  svr.Get(".*", [this, rctx = inst->ctx](const httplib::Request& req, httplib::Response& res) {
    handler_(rctx, req, res);
  });

  std::shared_ptr<Instance> previous;
  {
    std::lock_guard lk(mu_);
    previous = std::exchange(current_, inst);
    std::erase_if(instances_, [](const auto& w) { return w.expired(); });
    instances_.push_back(inst);
  }
  // A client of the new run may come at once and must find it, not the
  // previous one: the previous run stops accepting now, and its stop delay
  // ends.
  if (previous) {
    previous->hurry();
    previous->RequestStop();
  }
  tasks_.Spawn([this, inst, previous, observer = std::move(observer)] { Serve(inst, previous, observer); });
  return inst;
}

void LoopbackHttpServer::Serve(const std::shared_ptr<Instance>& inst,
                               const std::shared_ptr<Instance>& previous, const Observer& observer) {
  if (observer.starting) observer.starting();
  // The previous run may still hold the port: its stop may be under way, or
  // not yet asked for when a newer start cancelled the old one. Wait for it
  // to close, but no longer than its shutdown could take.
  if (previous) {
    const auto giveUp = Clock::now() + kPreviousCloseLimit;
    ContextWait wait(inst->wanted, previous->mu, previous->cv);
    std::unique_lock lk(previous->mu);
    wait.Until(lk, giveUp, [&] { return previous->finished; });
  }
  const Status served = BindAndServe(*inst);
  {
    std::lock_guard lk(inst->mu);
    inst->finished = true;
    inst->cv.notify_all();
  }
  if (observer.ended) observer.ended(inst->ctx, served);
}

Status LoopbackHttpServer::BindAndServe(Instance& inst) {
  const std::string where = "tcp " + address_ + ":" + std::to_string(port_);
  {
    std::lock_guard lk(inst.mu);
    if (inst.stopRequested) return Ok();
    errno = 0;
    if (!inst.server.bind_to_port(address_, port_)) {
      const int err = errno;
      return Fail("listen " + where +
                  ": bind: " + (err ? SystemText(err) : std::string("cannot bind the address")));
    }
    inst.listening = true;
    inst.cv.notify_all();
  }
  errno = 0;
  const bool stopped = inst.server.listen_after_bind();
  const int err = errno;
  std::lock_guard lk(inst.mu);
  if (stopped || inst.stopRequested) return Ok();
  return Fail("accept " + where + ": " + (err ? SystemText(err) : std::string("server stopped serving")));
}

bool LoopbackHttpServer::WaitUntilListening(const std::shared_ptr<Instance>& inst, const ContextPtr& ctx,
                                            Clock::duration limit) {
  if (!inst) return false;
  const auto giveUp = Clock::now() + limit;
  // Ends with the caller's context or when the run is given up.
  auto [either, endEither] = Context::WithCancel(ctx);
  OnDoneGuard givenUp(inst->wanted, endEither);
  ContextWait wait(either, inst->mu, inst->cv);
  std::unique_lock lk(inst->mu);
  wait.Until(lk, giveUp, [&] { return inst->listening || inst->finished; });
  return inst->listening;
}

void LoopbackHttpServer::Stop(const std::shared_ptr<Instance>& inst, const ContextPtr& ctx,
                              Clock::duration delay) {
  if (!inst) return;
  tasks_.Spawn([this, inst, ctx, delay] { Shutdown(inst, ctx, delay); });
}

void LoopbackHttpServer::Shutdown(const std::shared_ptr<Instance>& inst, const ContextPtr& ctx,
                                  Clock::duration delay) {
  if (delay > Clock::duration::zero()) (void)SleepFor(inst->delay, delay);
  auto [limit, release] = Context::WithTimeout(ctx, kShutdownLimit);
  OnDoneGuard serverEnds(life_, release);
  inst->RequestStop();
  {
    // The run ends once the requests in progress are done; give up waiting
    // for it at the limit.
    ContextWait wait(limit, inst->mu, inst->cv);
    std::unique_lock lk(inst->mu);
    wait.Until(lk, [&] { return inst->finished; });
  }
  release();
}

}  // namespace ormelvik
