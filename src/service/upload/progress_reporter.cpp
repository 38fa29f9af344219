#include "service/upload/progress_reporter.hpp"

#include <charconv>
#include <chrono>
#include <string>
#include <system_error>

namespace ormelvik::service {

namespace {

constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// The fraction as the page reads it: "0", "0.5", "1".
std::string ProgressPayload(float fraction) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, fraction);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace

ProgressReporter::ProgressReporter(std::shared_ptr<Shell> shell, std::shared_ptr<ProgressReader> progress,
                                   std::int64_t total)
    : shell_(std::move(shell)), progress_(std::move(progress)), total_(static_cast<float>(total)) {}

void ProgressReporter::Start(const ContextPtr& ctx) {
  if (!shell_ || ctx->Done()) return;
  Tell();
  threads_.Spawn([this, ctx] {
    while (SleepFor(ctx, kProgressPeriod)) Tell();
  });
}

void ProgressReporter::Tell() {
  shell_->EmitEvent("progress", ProgressPayload(static_cast<float>(progress_->BytesRead()) / total_));
}

}  // namespace ormelvik::service
