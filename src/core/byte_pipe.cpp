#include "core/byte_pipe.hpp"

#include <algorithm>
#include <cstring>

namespace ormelvik {

std::pair<std::shared_ptr<PipeReader>, std::shared_ptr<PipeWriter>> BytePipe::Make() {
  auto pipe = std::make_shared<BytePipe>();
  return {std::make_shared<PipeReader>(pipe), std::make_shared<PipeWriter>(pipe)};
}

Result<std::size_t> PipeReader::Read(std::span<char> buf) { return pipe_->Read(buf); }
void PipeReader::Close() { pipe_->CloseRead(Error(kClosedPipeText)); }
void PipeReader::CloseWithError(const Error& err) { pipe_->CloseRead(err); }

Status PipeWriter::Write(std::string_view data) { return pipe_->Write(data); }
Result<std::int64_t> PipeWriter::WriteFrom(const std::shared_ptr<PipeReader>& src, std::int64_t n) {
  return pipe_->WriteFrom(src, n);
}
void PipeWriter::Close() { pipe_->CloseWrite(std::nullopt); }
void PipeWriter::CloseWithError(const Error& err) { pipe_->CloseWrite(err); }

Result<std::size_t> BytePipe::Read(std::span<char> buf) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (read_closed_) return std::unexpected(Error(kClosedPipeText));
    if (has_pending_ && !from_busy_) break;
    if (!has_pending_ && write_closed_) {
      if (write_err_) return std::unexpected(*write_err_);
      return std::size_t{0};
    }
    ++readers_waiting_;
    cv_.wait(lk);
    --readers_waiting_;
  }
  if (buf.empty()) return std::size_t{0};
  if (from_) return ReadThrough(lk, buf);
  return TakePending(buf);
}

// Reads the pending WriteFrom's bytes from its source, without holding the
// pipe's lock while the source waits. When the source ends or fails before
// the announced count, that write is over and this read waits for what the
// writer does next (typically closing the pipe with the failure).
Result<std::size_t> BytePipe::ReadThrough(std::unique_lock<std::mutex>& lk, std::span<char> buf) {
  for (;;) {
    std::shared_ptr<PipeReader> src = from_;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), from_left_));
    from_busy_ = true;
    lk.unlock();
    auto got = src->Read(buf.first(want));
    lk.lock();
    from_busy_ = false;
    // The writer gave up when this end was closed; the bytes go nowhere.
    if (read_closed_) {
      cv_.notify_all();
      return std::unexpected(Error(kClosedPipeText));
    }
    if (got && *got > 0) {
      from_left_ -= static_cast<std::int64_t>(*got);
      from_taken_ += static_cast<std::int64_t>(*got);
      // Waking the writer only when its write is over, and other readers
      // only when they wait for this one: a wake-up per piece would cost
      // more than the piece's copy.
      if (from_left_ == 0) {
        has_pending_ = false;
        from_.reset();
        cv_.notify_all();
      } else if (readers_waiting_ > 0) {
        cv_.notify_all();
      }
      return *got;
    }
    if (!got) from_err_ = got.error();
    has_pending_ = false;
    from_.reset();
    cv_.notify_all();
    cv_.wait(lk, [&] { return read_closed_ || has_pending_ || write_closed_; });
    if (read_closed_) return std::unexpected(Error(kClosedPipeText));
    if (!has_pending_) {
      if (write_err_) return std::unexpected(*write_err_);
      return std::size_t{0};
    }
    if (!from_) break;
  }
  // The next pending write holds bytes of its own.
  return TakePending(buf);
}

std::size_t BytePipe::TakePending(std::span<char> buf) {
  std::size_t n = std::min(buf.size(), pending_.size());
  std::memcpy(buf.data(), pending_.data(), n);
  pending_.remove_prefix(n);
  if (pending_.empty()) {
    has_pending_ = false;
    cv_.notify_all();
  }
  return n;
}

Result<std::int64_t> BytePipe::WriteFrom(const std::shared_ptr<PipeReader>& src, std::int64_t n) {
  std::lock_guard turn(write_turn_);
  std::unique_lock lk(mu_);
  if (write_closed_) return std::unexpected(Error(kClosedPipeText));
  if (read_closed_) return std::unexpected(*read_closed_);
  if (n <= 0) return std::int64_t{0};
  from_ = src;
  from_left_ = n;
  from_taken_ = 0;
  from_err_.reset();
  has_pending_ = true;
  cv_.notify_all();
  cv_.wait(lk, [&] { return !has_pending_ || read_closed_.has_value(); });
  if (has_pending_) {
    // A reader may still be inside src->Read: it holds its own reference
    // and drops what it gets once it sees this end closed.
    has_pending_ = false;
    from_.reset();
    return std::unexpected(*read_closed_);
  }
  if (from_err_) return std::unexpected(*from_err_);
  return from_taken_;
}

Status BytePipe::Write(std::string_view data) {
  std::lock_guard turn(write_turn_);
  std::unique_lock lk(mu_);
  if (write_closed_) return std::unexpected(Error(kClosedPipeText));
  if (read_closed_) return std::unexpected(*read_closed_);
  if (data.empty()) return {};
  pending_ = data;
  has_pending_ = true;
  cv_.notify_all();
  cv_.wait(lk, [&] { return !has_pending_ || read_closed_.has_value(); });
  if (has_pending_) {
    // The reader went away with bytes still pending: drop them so that no
    // reference into the caller's buffer outlives this call.
    has_pending_ = false;
    pending_ = {};
    return std::unexpected(*read_closed_);
  }
  return {};
}

void BytePipe::CloseRead(const Error& err) {
  std::lock_guard lk(mu_);
  if (!read_closed_) read_closed_ = err;
  cv_.notify_all();
}

void BytePipe::CloseWrite(std::optional<Error> err) {
  std::lock_guard lk(mu_);
  if (!write_closed_) {
    write_closed_ = true;
    write_err_ = std::move(err);
  }
  cv_.notify_all();
}

}  // namespace ormelvik
