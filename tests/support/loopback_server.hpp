#pragma once
// A real HTTP server on 127.0.0.1 with a port chosen by the system, serving
// from a thread of its own for the life of the object. Register handlers on
// `server()` before Start(); the destructor stops it and joins the thread.
//
//   LoopbackServer srv;
//   srv.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   srv.Start();
//   client->Do(ctx, {.url = srv.Url("/x")});
//
// Declare what the handlers use before the server, so that it outlives the
// serving threads. Handlers that wait should wait on Lifetime() (e.g. SleepFor(srv.Lifetime(),
// 10s)): it ends when the server stops, so that no stop waits on a sleeping
// handler.
#include <httplib.h>

#include <string>
#include <thread>

#include "core/context.hpp"

namespace ormelvik::testing {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }
  // Binds to 127.0.0.1 on a free port and starts serving; returns once
  // connections are accepted.
  void Start();
  // Stops serving and waits for the serving thread. Called by the destructor.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string Url(const std::string& path = "/") const;
  // Ends when the server stops.
  const ContextPtr& Lifetime() const { return lifetime_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  ContextPtr lifetime_;
  CancelFunc end_lifetime_;
};

}  // namespace ormelvik::testing
