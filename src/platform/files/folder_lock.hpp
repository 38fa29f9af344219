#pragma once
// An advisory lock that copies of the program take on a folder while they
// read, merge and replace a file in it. The folder is locked rather than the
// file, because the file is replaced by a rename: a lock on the old file
// would not hold a writer of the new one back.
#include <chrono>
#include <filesystem>

#include "core/error.hpp"

namespace ormelvik {

class FolderLock {
 public:
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  ~FolderLock();

 private:
  friend Result<FolderLock> LockFolder(const std::filesystem::path&, std::chrono::milliseconds);
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// Takes the exclusive lock on `dir` (flock; each call is a holder of its
// own, also within one process), released when the result goes. Gives up
// after `wait`: a copy that stopped while holding it must not hold the
// others for ever.
Result<FolderLock> LockFolder(const std::filesystem::path& dir, std::chrono::milliseconds wait);

}  // namespace ormelvik
