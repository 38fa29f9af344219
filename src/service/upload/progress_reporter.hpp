#pragma once
// Tells the page how far a link request's body has gone: a "progress" event
// with the fraction sent, at once and then every 100 ms, until the run's
// context ends.
#include <cstdint>
#include <memory>

#include "core/context.hpp"
#include "core/shell.hpp"
#include "core/thread_group.hpp"
#include "service/upload/progress_reader.hpp"

namespace ormelvik::service {

class ProgressReporter {
 public:
  // `shell` may be null: nothing is told then, and no thread runs.
  ProgressReporter(std::shared_ptr<Shell> shell, std::shared_ptr<ProgressReader> progress,
                   std::int64_t total);
  ~ProgressReporter() { threads_.Join(); }
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Tells the first fraction before it returns, so that a request started
  // after it comes after the page was told 0; then goes on in the
  // background until `ctx` ends.
  void Start(const ContextPtr& ctx);
  // Waits for the background part, which ends with the context given to
  // Start.
  void Join() { threads_.Join(); }

 private:
  void Tell();

  const std::shared_ptr<Shell> shell_;
  const std::shared_ptr<ProgressReader> progress_;
  const float total_;
  ThreadGroup threads_;
};

}  // namespace ormelvik::service
