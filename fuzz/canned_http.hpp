#pragma once
// An HTTP client that gives one canned answer to every request, so that a
// fuzz target reaches a service's answer parsing through the service's own
// entry point without a network.
#include <utility>

#include "platform/http/http_client.hpp"

namespace ormelvik::fuzz {

class CannedHttpClient : public HttpClient {
 public:
  explicit CannedHttpClient(HttpResponse answer) : answer_(std::move(answer)) {}
  // The context is not looked at: the answer is there at once.
  Result<HttpResponse> Do(const ContextPtr&, const HttpRequest& req) override {
    ++requests;
    lastRequest = req;
    return answer_;
  }
  void SetFollowRedirects(bool) override {}

  int requests = 0;
  HttpRequest lastRequest;

 private:
  HttpResponse answer_;
};

}  // namespace ormelvik::fuzz
