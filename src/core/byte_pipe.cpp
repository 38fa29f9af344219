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
void PipeWriter::Close() { pipe_->CloseWrite(std::nullopt); }
void PipeWriter::CloseWithError(const Error& err) { pipe_->CloseWrite(err); }

Result<std::size_t> BytePipe::Read(std::span<char> buf) {
  std::unique_lock lk(mu_);
  for (;;) {
    if (read_closed_) return std::unexpected(Error(kClosedPipeText));
    if (has_pending_) break;
    if (write_closed_) {
      if (write_err_) return std::unexpected(*write_err_);
      return std::size_t{0};
    }
    cv_.wait(lk);
  }
  if (buf.empty()) return std::size_t{0};
  std::size_t n = std::min(buf.size(), pending_.size());
  std::memcpy(buf.data(), pending_.data(), n);
  pending_.remove_prefix(n);
  if (pending_.empty()) {
    has_pending_ = false;
    cv_.notify_all();
  }
  return n;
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
