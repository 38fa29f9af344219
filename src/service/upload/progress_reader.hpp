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
  explicit ProgressReader(std::shared_ptr<PipeReader> body) : body_(std::move(body)) {}

  Result<std::size_t> Read(std::span<char> buf) {
    auto got = body_->Read(buf);
    if (got) bytesRead_.fetch_add(static_cast<std::int64_t>(*got), std::memory_order_relaxed);
    return got;
  }

  // Bytes read so far.
  std::int64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<PipeReader> body_;
  std::atomic<std::int64_t> bytesRead_{0};
};

}  // namespace ormelvik::service
