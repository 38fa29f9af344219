#pragma once
// An in-memory pipe without a buffer of its own. A write returns only when
// readers have taken all of its bytes; a read gets at most what the pending
// write still offers. Closing the writing end gives end of data once what is
// pending was read; closing the reading end makes the pending and every later
// write fail. Either end may be closed with an error that the other end then
// sees. Closing never blocks.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace ormelvik {

// The text of the error a write or read sees on an end that was closed
// without a given error.
inline constexpr const char* kClosedPipeText = "io: read/write on closed pipe";

class BytePipe;

class PipeReader {
 public:
  explicit PipeReader(std::shared_ptr<BytePipe> pipe) : pipe_(std::move(pipe)) {}
  // Waits for a pending write (or the writer's close) and copies at most
  // buf.size() of its bytes. Returns 0 only at end of data (or for an empty
  // buffer); fails with the writer's close error, or the closed-pipe error
  // once this end was closed.
  Result<std::size_t> Read(std::span<char> buf);
  void Close();
  void CloseWithError(const Error& err);

 private:
  std::shared_ptr<BytePipe> pipe_;
};

class PipeWriter {
 public:
  explicit PipeWriter(std::shared_ptr<BytePipe> pipe) : pipe_(std::move(pipe)) {}
  // Blocks until readers have taken every byte of `data`, or the reading end
  // is closed (then fails with the reader's close error, or the closed-pipe
  // error). Writes from several threads are served one after another.
  Status Write(std::string_view data);
  // Offers the next `n` bytes of `src` as one pending write that readers
  // read straight out of `src`, so the bytes are copied once, into the
  // reader's buffer, and no thread stands between the two pipes. Returns
  // once readers have taken them all, or fewer when `src` reached its end
  // first (the count tells). Fails with `src`'s error, or as Write does when
  // this pipe's reading end is closed. `src` must have no other reader
  // meanwhile.
  Result<std::int64_t> WriteFrom(const std::shared_ptr<PipeReader>& src, std::int64_t n);
  void Close();
  void CloseWithError(const Error& err);

 private:
  std::shared_ptr<BytePipe> pipe_;
};

class BytePipe {
 public:
  static std::pair<std::shared_ptr<PipeReader>, std::shared_ptr<PipeWriter>> Make();

 private:
  friend class PipeReader;
  friend class PipeWriter;

  Result<std::size_t> Read(std::span<char> buf);
  Result<std::size_t> ReadThrough(std::unique_lock<std::mutex>& lk, std::span<char> buf);
  // Copies what fits of a plain pending write; wakes its writer once it is
  // all taken. Called with mu_ held.
  std::size_t TakePending(std::span<char> buf);
  Status Write(std::string_view data);
  Result<std::int64_t> WriteFrom(const std::shared_ptr<PipeReader>& src, std::int64_t n);
  void CloseRead(const Error& err);
  void CloseWrite(std::optional<Error> err);

  std::mutex mu_;
  std::condition_variable cv_;
  std::mutex write_turn_;  // one write at a time
  std::string_view pending_;
  bool has_pending_ = false;
  // A pending WriteFrom: its source, what is left of it, and how it went.
  std::shared_ptr<PipeReader> from_;
  std::int64_t from_left_ = 0;
  std::int64_t from_taken_ = 0;
  std::optional<Error> from_err_;
  bool from_busy_ = false;            // a reader waits in from_->Read, without mu_
  int readers_waiting_ = 0;           // readers waiting for a pending write
  std::optional<Error> read_closed_;  // error that writes see
  bool write_closed_ = false;
  std::optional<Error> write_err_;  // error that reads see (none = EOF)
};

}  // namespace ormelvik
