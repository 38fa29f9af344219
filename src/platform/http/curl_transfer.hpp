#pragma once
// One request's run through libcurl, from the request to its outcome, on the
// caller's thread. The client (http_client.cpp) makes one per request and
// puts the request's name in front of its errors.
//
// Contract:
// - Prepare refuses, before anything is sent, a request that cannot be sent
//   as given: an invalid header, a negative length, a streamed body of length
//   0 whose source has bytes.
// - Perform sends it and reads the answer until the transfer ends, its
//   context ends (at once: the wait is woken), or StallWatchdog gives up.
//   When the context has ended, its error is the outcome, whatever else
//   went wrong.
// - A streamed body goes out with its exact length: a source that ends early
//   or has more fails the request before the peer has a whole body. Only a
//   body held in memory can be sent again (a 307/308 redirect).
// - A redirect is followed only as redirect_policy.hpp allows.
// - An answer the service sent before it had read the body wins over the
//   failed send after it (early_answer.hpp).
// - An answer collected in memory larger than the client's bound fails; one
//   that streams to the request's sink does not grow in memory.
// Internal to the client: it needs curl, which the client's callers must not.
#include <curl/curl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/redirect_policy.hpp"
#include "platform/http/stall_watchdog.hpp"

namespace ormelvik {

// curl's global set-up, once for the process; before the first transfer.
void EnsureCurlGlobalInit();

class CurlTransfer {
 public:
  CurlTransfer(const ContextPtr& ctx, const HttpClientOptions& options);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // `followRedirects` is the client's policy at the request's start.
  Status Prepare(const HttpRequest& req, bool followRedirects);
  Result<HttpResponse> Perform();

 private:
  struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  struct CurlMultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
  };
  struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

  static Result<Slist> HeaderList(const HttpHeaders& given, bool has_body);
  void SetConnection(const HttpRequest& req);
  void SetLimits();
  Status SetMethodAndBody(const HttpRequest& req);
  Result<CURLcode> Run();
  std::optional<Result<HttpResponse>> KeptAnswer();
  Result<HttpResponse> Outcome(CURLcode code);
  Error TransferError(CURLcode code) const;

  // curl's callbacks; `userdata` is the transfer.
  static size_t ReadBody(char* buffer, size_t size, size_t nitems, void* userdata);
  static int SeekBody(void* userdata, curl_off_t offset, int origin);
  static size_t WriteBody(char* data, size_t size, size_t nmemb, void* userdata);
  static size_t WriteHeader(char* data, size_t size, size_t nitems, void* userdata);
  static int KeepUnreadAnswer(void* userdata, curl_socket_t fd);
  Result<std::size_t> ReadFromSource(char* buffer, std::size_t want);

  // State the callbacks share. Declared before the handles: closing the
  // connections (as the multi handle goes) still reaches it.
  const ContextPtr& ctx_;
  const HttpClientOptions& options_;
  std::optional<Clock::duration> timeout_;
  // Request body: either the caller's source or the in-memory text.
  const BodySource* source_ = nullptr;
  std::string_view text_;
  bool has_body_ = false;
  std::int64_t length_ = 0;
  std::int64_t sent_ = 0;
  std::optional<Error> body_error_;  // why the body could not be sent
  const BodySink* sink_ = nullptr;
  std::optional<Error> sink_error_;  // why the answer's body was refused
  HttpResponse response_;
  RedirectWatch redirects_;
  std::optional<Error> redirect_error_;  // why a redirect was refused
  StallWatchdog watchdog_;
  bool answer_started_ = false;
  // What the peer had sent but curl had not read when the connection closed
  // before any answer was seen.
  std::string unread_;

  std::unique_ptr<CURL, CurlEasyDeleter> easy_;
  std::unique_ptr<CURLM, CurlMultiDeleter> multi_;
  Slist headers_;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
  std::string no_proxy_;
  std::optional<std::string> proxy_;
  Slist resolve_;
};

}  // namespace ormelvik
