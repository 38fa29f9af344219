#include "service/logger_service.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "core/local_time.hpp"

namespace ormelvik::service {

namespace {
std::string LocalDateTime() { return LocalTimeNow("%Y/%m/%d %H:%M:%S"); }
}  // namespace

void logdetail::PrintFloat(std::ostream& os, double v, bool single) {
  if (std::isnan(v)) {
    os << "NaN";
    return;
  }
  if (std::isinf(v)) {
    os << (v > 0 ? "+Inf" : "-Inf");
    return;
  }
  char buf[64];
  auto shortest = [&](std::chars_format fmt) {
    auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), fmt)
                    : std::to_chars(buf, buf + sizeof buf, v, fmt);
    return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
  };
  std::string_view sci = shortest(std::chars_format::scientific);
  std::string_view exp_text = sci.substr(sci.find('e') + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (v != 0 && (exponent < -4 || exponent >= 6)) {
    os << sci;
    return;
  }
  os << shortest(std::chars_format::fixed);
}

std::shared_ptr<LoggerService> LoggerService::NewLoggerService(LoggerLevel level) {
  return std::make_shared<LoggerService>(level, level >= 5 ? nullptr : &std::cout);
}

LoggerService::LoggerService(LoggerLevel level, std::ostream* out, std::function<std::string()> clock)
    : level_(level), out_(level >= 5 ? nullptr : out), clock_(std::move(clock)) {
  if (!clock_) clock_ = LocalDateTime;
}

void LoggerService::WriteLine(const std::string& message) {
  if (!out_) return;
  std::string line = "Ormelvik - " + clock_() + " " + message + "\n";
  std::lock_guard lk(line_mu_);
  // A failed write is ignored: the caller goes on as if it was written.
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
  out_->clear();
}

void LoggerService::Exit() {
  // Ends at once, like a process that is killed: std::exit would run static
  // destructors under the feet of the threads still running, and wait on
  // any of them that sleeps in a static condition variable.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace ormelvik::service
