#pragma once
// Ends a transfer on which nothing moves, so that no request waits for good
// on a peer that is gone (the limits: HttpClientOptions).
//
// Contract:
// - Before the connection is made, nothing counts as a stall (the connect
//   limit is curl's).
// - Once connected, a byte moving either way, an answer's header arriving or
//   the request's body source answering starts the wait anew: a page that
//   feeds an upload slowly is not a dead network.
// - Once the whole body is sent and no answer has begun, the wait is held to
//   the answer limit instead of the stall limit (the service may work on a
//   large upload for minutes before it answers).
// - Check gives the error that ends the transfer, of kind TimedOut and
//   naming the limit; Ok while it lives.
// Used on the transfer's own thread only.
#include <curl/curl.h>

#include <cstdint>

#include "core/context.hpp"
#include "core/error.hpp"

namespace ormelvik {

class StallWatchdog {
 public:
  StallWatchdog(Clock::duration stallLimit, Clock::duration answerLimit);

  // How often, in milliseconds, Check must run for a limit to be noticed
  // within a quarter of it (at least 10, at most 1000).
  int TickMs() const;
  // Something moved that curl's byte counts do not show.
  void Moved() { last_moved_ = Clock::now(); }
  // `bodyLength` is the request's body length; `answerStarted` whether a
  // line of the answer has come.
  Status Check(CURL* easy, std::int64_t bodyLength, bool answerStarted);

 private:
  Clock::duration stall_limit_;
  Clock::duration answer_limit_;
  Clock::time_point last_moved_ = Clock::now();
  curl_off_t uploaded_ = 0, downloaded_ = 0;
};

// "60 s", or "250 ms" for a limit that is not whole seconds.
std::string DurationText(Clock::duration d);

// `d` in whole milliseconds as curl's options take them (1 ms at least).
long Milliseconds(Clock::duration d);

}  // namespace ormelvik
