#include "platform/http/stall_watchdog.hpp"

#include <algorithm>
#include <string>

namespace ormelvik {

std::string DurationText(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

long Milliseconds(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<long>(std::clamp<long long>(ms, 1, 0x7fffffff));
}

StallWatchdog::StallWatchdog(Clock::duration stallLimit, Clock::duration answerLimit)
    : stall_limit_(stallLimit), answer_limit_(answerLimit) {}

int StallWatchdog::TickMs() const {
  return static_cast<int>(
      std::clamp<long>(Milliseconds(std::min(stall_limit_, answer_limit_)) / 4, 10, 1000));
}

Status StallWatchdog::Check(CURL* easy, std::int64_t bodyLength, bool answerStarted) {
  const auto now = Clock::now();
  curl_off_t connected = 0, up = 0, down = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
  if (connected == 0 || up != uploaded_ || down != downloaded_) {
    uploaded_ = up;
    downloaded_ = down;
    last_moved_ = now;
    return Ok();
  }
  const bool awaiting_answer = bodyLength > 0 && uploaded_ >= bodyLength && !answerStarted;
  const auto limit = awaiting_answer ? answer_limit_ : stall_limit_;
  if (now - last_moved_ < limit) return Ok();
  if (awaiting_answer)
    return std::unexpected(
        Error::TimedOut("no answer " + DurationText(limit) + " after the whole body was sent"));
  return std::unexpected(Error::TimedOut("connection stalled: no byte moved for " + DurationText(limit)));
}

}  // namespace ormelvik
