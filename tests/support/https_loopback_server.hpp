#pragma once
// An HTTPS server on 127.0.0.1 with a certificate of its own, made for the
// run (a self-signed one for the address 127.0.0.1). A client trusts it by
// taking CaFile() as its certificate file. Otherwise like LoopbackServer:
// register handlers on server() before Start(); the destructor stops it.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace ormelvik::testing {

class HttpsLoopbackServer {
 public:
  HttpsLoopbackServer();
  ~HttpsLoopbackServer();
  HttpsLoopbackServer(const HttpsLoopbackServer&) = delete;
  HttpsLoopbackServer& operator=(const HttpsLoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  void Start();
  void Stop();

  // "https://127.0.0.1:<port><path>"
  std::string Url(const std::string& path = "/") const;
  // The certificate, in PEM: the one root a client needs to trust.
  std::string CaFile() const { return (dir_ / "cert.pem").string(); }

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace ormelvik::testing
