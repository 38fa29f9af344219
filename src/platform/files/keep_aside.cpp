#include "platform/files/keep_aside.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "core/local_time.hpp"
#include "core/try.hpp"
#include "platform/os_error.hpp"

namespace ormelvik {

namespace fs = std::filesystem;

namespace {

std::string Stamp() { return LocalTimeNow("%Y%m%d-%H%M%S"); }

// The copy used for a link and where the file system has no hard links.
// False when `to` already exists.
Result<bool> CopyExclusive(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return std::unexpected(OsError("open", from, errno ? errno : EIO));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(OsError("read", from, EIO));
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) return std::unexpected(OsError("open", to, errno));
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(to.c_str());
      return std::unexpected(OsError("write", to, err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return std::unexpected(OsError("write", to, err));
  }
  return true;
}

}  // namespace

Result<std::optional<fs::path>> KeepAside(const fs::path& file, std::string_view tag) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>();
    return std::unexpected(OsError("lstat", file, errno));
  }
  // A second name for a symbolic link is another link to the file it names,
  // which the save that follows replaces: what a link shows is copied.
  const bool linked = S_ISLNK(st.st_mode);
  if (linked && ::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>();  // a link to nothing
    return std::unexpected(OsError("stat", file, errno));
  }
  const std::string base = file.string() + "." + std::string(tag) + "-" + Stamp();
  for (int n = 1; n <= 100; ++n) {
    fs::path name = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    if (!linked) {
      // A second name for the same bytes: nothing is copied, and the later
      // rename over `file` leaves them reachable only under the new name.
      if (::link(file.c_str(), name.c_str()) == 0) return std::optional(name);
      int err = errno;
      if (err == EEXIST) continue;
      if (err == ENOENT) return std::optional<fs::path>();
      if (err != EPERM && err != EMLINK && err != EOPNOTSUPP && err != EXDEV)
        return std::unexpected(OsError("link", name, err));
    }
    auto copied = CopyExclusive(file, name);
    ORMELVIK_TRY(copied);
    if (*copied) return std::optional(name);
  }
  return std::unexpected(OsError(linked ? "open" : "link", fs::path(base), EEXIST));
}

}  // namespace ormelvik
