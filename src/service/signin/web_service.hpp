#pragma once
// The pages of the loopback HTTP server that catches the browser's redirect
// at the end of a sign-in and serves it the result pages. One WebService
// lives as long as the program; each sign-in starts a fresh run of the
// server on 127.0.0.1:25535 and stops it when it is done, so that nothing
// listens on the port between sign-ins (see LoopbackHttpServer). Here: the
// routes, and what a sign-in needs to hear of a run.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/handoff.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http_server/bounded_http_server.hpp"
#include "platform/http_server/loopback_http_server.hpp"
#include "service/logger_service.hpp"

namespace ormelvik::service {

// A request as the handlers see it.
struct WebRequest {
  std::string method;
  std::string path;                                        // decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  // Ends when the sign-in that started the server instance ends.
  ContextPtr ctx;

  // First value of a query parameter; empty when absent.
  std::string Query(std::string_view name) const;
};

// The answer a handler writes. A handler that writes nothing answers 200
// with an empty body.
struct WebResponse {
  int status = 200;
  HttpHeaders headers;
  std::string contentType;
  std::string body;
};

using WebHandler = std::function<void(const WebRequest&, WebResponse&)>;

// Where the error of a server instance arrives: at most one value, the
// reason why it could not listen or stopped serving on its own. Unbuffered:
// the serving task waits until someone takes it or the sign-in ends.
using ServerErrors = HandOff<Error>;

class WebService {
 public:
  static constexpr std::string_view kAddress = "127.0.0.1";
  static constexpr int kPort = 25535;

  // One server instance: the sign-in that started it keeps it to wait for
  // it and to stop it.
  using Instance = LoopbackHttpServer::Instance;
  struct Started {
    std::shared_ptr<Instance> instance;
    std::shared_ptr<ServerErrors> errors;
  };

  explicit WebService(std::shared_ptr<LoggerService> logger,
                      BoundedHttpServer::Limits limits = BoundedHttpServer::Limits{});
  // Ends every server instance and background task at once (delays are cut
  // short) and waits for their threads.
  // Its last owner must not let go of it inside one of its handlers: the
  // wait would include the request that runs the destructor.
  ~WebService() = default;
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Routes: a pattern ending in "/" matches every path below it, any other
  // pattern only its exact path; the longest matching pattern wins. Called
  // at assembly, before the first Start.
  void HandleFunc(std::string pattern, WebHandler handler);
  // Dispatches one request through the routes; 404 when none matches.
  void ServeHTTP(const WebRequest& request, WebResponse& response);

  // Starts a new server instance in the background and returns it at once,
  // before the port is bound. Every request's context derives from `ctx`.
  // An earlier instance stops accepting now and gives the port up.
  Started Start(const ContextPtr& ctx);
  // Waits until `instance` listens; false when it gave up instead (port
  // taken, stopped), `ctx` ended or `limit` passed.
  bool WaitUntilListening(const std::shared_ptr<Instance>& instance, const ContextPtr& ctx,
                          std::chrono::steady_clock::duration limit);
  // Shuts `instance` down, in the background and after `delayMs`
  // milliseconds, allowing requests in progress 5 seconds to finish. Only
  // that instance: a sign-in that ends late never stops the next one's.
  void Stop(const std::shared_ptr<Instance>& instance, const ContextPtr& ctx, std::int64_t delayMs);

 private:
  // The library's request as a WebRequest through the routes, and back.
  void Dispatch(const ContextPtr& ctx, const httplib::Request& req, httplib::Response& res);

  const std::shared_ptr<LoggerService> logger_;

  std::mutex routes_mu_;
  std::map<std::string, WebHandler, std::less<>> routes_;

  // Last: its requests use the routes, so it goes first.
  LoopbackHttpServer server_;
};

}  // namespace ormelvik::service
