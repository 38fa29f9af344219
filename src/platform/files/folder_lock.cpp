#include "platform/files/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/os_error.hpp"

namespace ormelvik {

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

Result<FolderLock> LockFolder(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OsError("open", dir, errno));
  FolderLock lock(fd);
  // Holders keep it for one read and one write; a short pause between tries
  // costs nothing next to that. Polling, unlike a blocking flock, ends.
  constexpr auto kPause = std::chrono::milliseconds(5);
  const auto giveUp = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return std::unexpected(OsError("lock", dir, err));
    if (std::chrono::steady_clock::now() >= giveUp)
      return Fail("lock " + dir.string() + ": held by another process for over " +
                  std::to_string(wait.count()) + " ms");
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace ormelvik
