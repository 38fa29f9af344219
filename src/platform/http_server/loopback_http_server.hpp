#pragma once
// An HTTP server on one loopback address and port that starts and stops many
// times over the program's life, and listens only while a run of it is
// wanted. Each Start is a fresh run (an instance): it binds the port once
// the previous run has given it up, serves GET requests on a pool of its
// own (any other method is refused 405 unread; request heads are bounded,
// see BoundedHttpServer), and stops when told to, letting the requests in
// progress finish. Every thread it starts is joined by its destructor.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/thread_group.hpp"
#include "platform/http_server/bounded_http_server.hpp"

namespace ormelvik {

class LoopbackHttpServer {
 public:
  // One run. Opaque: whoever started it keeps it to wait for it and to
  // stop it.
  struct Instance;
  // Answers one GET request; `ctx` is the run's context.
  using Handler = std::function<void(const ContextPtr& ctx, const httplib::Request&, httplib::Response&)>;
  // Told on the run's own thread.
  struct Observer {
    // As the run begins, before it waits for the port.
    std::function<void()> starting;
    // As it ends: the reason it could not listen or stopped serving on its
    // own, or success when it was stopped. `ctx` is the run's context.
    std::function<void(const ContextPtr& ctx, const Status& served)> ended;
  };

  LoopbackHttpServer(std::string address, int port, BoundedHttpServer::Limits limits, Handler handler);
  // Stops every run at once (stop delays are cut short) and waits for their
  // threads. Not from inside a handler: the wait would include the request
  // that runs it.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Starts a new run in the background and returns it at once, before the
  // port is bound. Its context derives from `ctx`. The previous run stops
  // accepting now and gives the port up.
  std::shared_ptr<Instance> Start(const ContextPtr& ctx, Observer observer);
  // Waits until `instance` listens; false when it gave up instead (port
  // taken, stopped), `ctx` ended or `limit` passed.
  bool WaitUntilListening(const std::shared_ptr<Instance>& instance, const ContextPtr& ctx,
                          std::chrono::steady_clock::duration limit);
  // Shuts `instance` down in the background after `delay`, allowing the
  // requests in progress 5 seconds to finish. Only that run: a late stop
  // never touches a newer one.
  void Stop(const std::shared_ptr<Instance>& instance, const ContextPtr& ctx,
            std::chrono::steady_clock::duration delay);

 private:
  void Serve(const std::shared_ptr<Instance>& instance, const std::shared_ptr<Instance>& previous,
             const Observer& observer);
  Status BindAndServe(Instance& instance);
  void Shutdown(const std::shared_ptr<Instance>& instance, const ContextPtr& ctx,
                std::chrono::steady_clock::duration delay);

  const std::string address_;
  const int port_;
  const BoundedHttpServer::Limits limits_;
  const Handler handler_;
  // Ends when the server is destroyed: cuts stop delays short.
  const ContextPtr life_;
  const CancelFunc end_life_;

  std::mutex mu_;
  std::shared_ptr<Instance> current_;               // current or last run
  std::vector<std::weak_ptr<Instance>> instances_;  // for the destructor
  ThreadGroup tasks_;                               // last: joined first
};

}  // namespace ormelvik
