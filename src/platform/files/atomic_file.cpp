#include "platform/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "core/try.hpp"
#include "platform/os_error.hpp"

namespace ormelvik {

namespace fs = std::filesystem;

namespace {

Status WriteAll(int fd, std::string_view data, const fs::path& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OsError("write", name, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

// Opens a fresh file with an unguessable name in `dir`; O_EXCL makes sure
// nothing that already exists (a planted link included) is written through.
Result<std::pair<int, fs::path>> CreateTemp(const fs::path& dir, const std::string& base, mode_t mode) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    fs::path tmp = dir / ("." + base + ".tmp-" + suffix);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return std::pair{fd, tmp};
    if (errno != EEXIST) return std::unexpected(OsError("open", tmp, errno));
  }
  return std::unexpected(OsError("open", dir / ("." + base + ".tmp-*"), EEXIST));
}

void SyncDir(const fs::path& dir) {
  // Makes the rename itself durable; a failure here no longer puts the
  // content at risk, so it is not reported.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status MakeDirs(const fs::path& dir, mode_t mode) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st{};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(OsError("mkdir", partial, err == EEXIST ? ENOTDIR : err));
  }
  return Ok();
}

Status WriteFileAtomic(const fs::path& path, std::string_view content, mode_t newFileMode) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    target = fs::weakly_canonical(path, ec);
    if (ec) return std::unexpected(OsError("readlink", path, ec.value()));
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  struct stat old{};
  bool existed = ::stat(target.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) return std::unexpected(OsError("stat", target, errno));

  auto temp = CreateTemp(dir, target.filename().string(), newFileMode);
  ORMELVIK_TRY(temp);
  auto [fd, tmp] = *temp;

  auto abandon = [&, fd = fd, tmp = tmp](Error e) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };

  if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) return abandon(OsError("chmod", tmp, errno));
  if (auto w = WriteAll(fd, content, tmp); !w) return abandon(w.error());
  if (::fsync(fd) != 0) return abandon(OsError("fsync", tmp, errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(OsError("close", tmp, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(OsError("rename", target, err));
  }
  SyncDir(dir);
  return Ok();
}

}  // namespace ormelvik
