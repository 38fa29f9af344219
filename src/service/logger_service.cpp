#include "service/logger_service.hpp"

#include <cstdlib>
#include <ctime>
#include <iostream>

namespace ormelvik::service {

namespace {
std::string LocalDateTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}
}  // namespace

std::shared_ptr<LoggerService> LoggerService::NewLoggerService(LoggerLevel level) {
  return std::make_shared<LoggerService>(level, level >= 5 ? nullptr : &std::cout);
}

LoggerService::LoggerService(LoggerLevel level, std::ostream* out,
                             std::function<std::string()> clock)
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

void LoggerService::Exit() { std::exit(1); }

}  // namespace ormelvik::service
