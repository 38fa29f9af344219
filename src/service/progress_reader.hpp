#pragma once
// Counts the bytes that the HTTP client has taken from the link request's
// body, so that a reporter on another thread can tell the fraction sent.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "core/byte_pipe.hpp"
#include "core/error.hpp"

namespace ormelvik::service {

class ProgressReader {
 public:
  explicit ProgressReader(std::shared_ptr<PipeReader> r) : r_(std::move(r)) {}

  Result<std::size_t> Read(std::span<char> buf) {
    auto got = r_->Read(buf);
    if (got) n_.fetch_add(static_cast<std::int64_t>(*got), std::memory_order_relaxed);
    return got;
  }

  // Bytes read so far.
  std::int64_t N() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<PipeReader> r_;
  std::atomic<std::int64_t> n_{0};
};

}  // namespace ormelvik::service
