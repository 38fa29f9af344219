#include "platform/files/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/keep_aside.hpp"
#include "support/temp_dir.hpp"

namespace ormelvik {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::TempDir;
using testing::WriteFileText;

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because directory iteration has no specified order.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// umask() returns the mask it replaces, which is the only way the old value is learned here; the
// destructor puts it back even when an ASSERT leaves the test early.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// The requested mode passes through the umask only for a new file: 0644 under 077 gives 0600,
// while an existing 0664 stays 0664 under the same mask.
TEST(AtomicFile, PermissionsOfNewFoldersAndFiles) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> existingMode;  // nullopt: no file before the write
    mode_t wantFolders;
    mode_t wantFile;
  } cases[] = {
      {"new file, usual mask", 022, std::nullopt, 0755, 0644},
      {"new file, private mask", 077, std::nullopt, 0700, 0600},
      {"existing private file keeps its mode", 022, 0600, 0755, 0600},
      {"existing group-writable file keeps its mode", 077, 0664, 0700, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    UmaskGuard mask(c.umask);
    fs::path dir = tmp / "a" / "b";
    fs::path file = dir / "config.json";
    ASSERT_TRUE(MakeDirs(dir, 0755));
    if (c.existingMode) {
      WriteFileText(file, "old");
      // chmod ignores the umask, so the starting mode is exact even under 077.
      ASSERT_EQ(::chmod(file.c_str(), *c.existingMode), 0);
    }
    ASSERT_TRUE(WriteFileAtomic(file, "{\"new\":true}", 0644));
    EXPECT_EQ(ReadFileText(file), "{\"new\":true}");
    EXPECT_EQ(ModeOf(tmp / "a"), c.wantFolders);
    EXPECT_EQ(ModeOf(dir), c.wantFolders);
    EXPECT_EQ(ModeOf(file), c.wantFile);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"config.json"});
  }
}

TEST(AtomicFile, MakeDirsLeavesExistingFoldersAndRefusesFiles) {
  TempDir tmp;
  UmaskGuard mask(022);
  fs::create_directory(tmp / "kept");
  ASSERT_EQ(::chmod((tmp / "kept").c_str(), 0700), 0);
  ASSERT_TRUE(MakeDirs(tmp / "kept" / "new", 0755));
  EXPECT_EQ(ModeOf(tmp / "kept"), 0700u);
  EXPECT_EQ(ModeOf(tmp / "kept" / "new"), 0755u);

  WriteFileText(tmp / "plain", "x");
  auto made = MakeDirs(tmp / "plain" / "sub", 0755);
  ASSERT_FALSE(made);
  // The error names the component that blocked the path, "plain", not the requested "sub".
  EXPECT_EQ(made.error().Text(), "mkdir " + (tmp / "plain").string() + ": not a directory");
}

// Makes every write past `bytes` fail with EFBIG, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    // Only the soft limit drops: an unprivileged process could not raise a lowered hard limit
    // again.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// The 4096 new bytes exceed the 1024-byte limit, so the write fails with part of the data possibly
// already on disk.
TEST(AtomicFile, AFailedWriteLeavesThePreviousFileWhole) {
  const std::string previous = "{\"sessions\":[{\"id\":\"kept\"}]}";
  const std::string next(4096, 'x');
  struct Case {
    const char* name;
    rlim_t sizeLimit;  // 0: none
    // Prepares the failure inside the folder; returns the expected error's start.
    std::function<std::string(const fs::path& dir)> arrange;
  } cases[] = {
      {"the disk fills up during the write", 1024,
       [](const fs::path& dir) { return "write " + (dir / ".config.json.tmp-").string(); }},
      {"the target's name is taken by a folder", 0,
       [](const fs::path& dir) {
         fs::remove(dir / "config.json");
         // A rename cannot put a regular file in place of a folder, so this failure comes after
         // the new content was written.
         fs::create_directories(dir / "config.json" / "inner");
         return "rename " + (dir / "config.json").string() + ": ";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path file = tmp / "config.json";
    WriteFileText(file, previous);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::string wantError = c.arrange(tmp.path());
    Status written;
    {
      // The inner scope lifts the limit before the checks run, so it affects nothing but the write
      // under test.
      std::optional<FileSizeLimit> limit;
      if (c.sizeLimit) limit.emplace(c.sizeLimit);
      written = WriteFileAtomic(file, next, 0644);
    }
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().Text().starts_with(wantError)) << written.error().Text();
    // Skipped when the case turned the target into a folder, which has no earlier content to
    // compare.
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(ReadFileText(file), previous);
      EXPECT_EQ(ModeOf(file), 0640u);
    }
    // No temporary file is left behind.
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"config.json"});
  }
}

TEST(AtomicFile, ALinkStaysALinkAndItsTargetIsReplaced) {
  TempDir tmp;
  fs::create_directory(tmp / "dotfiles");
  WriteFileText(tmp / "dotfiles" / "config.json", "old");
  ASSERT_EQ(::chmod((tmp / "dotfiles" / "config.json").c_str(), 0600), 0);
  // The relative target resolves from the link's own folder, not from the working directory.
  fs::create_symlink("dotfiles/config.json", tmp / "config.json");

  ASSERT_TRUE(WriteFileAtomic(tmp / "config.json", "new", 0644));
  EXPECT_TRUE(fs::is_symlink(tmp / "config.json"));
  EXPECT_EQ(ReadFileText(tmp / "dotfiles" / "config.json"), "new");
  EXPECT_EQ(ModeOf(tmp / "dotfiles" / "config.json"), 0600u);
}

TEST(KeepAside, KeepsEachVersionUnderItsOwnName) {
  TempDir tmp;
  fs::path file = tmp / "config.json";
  // Two layers: the call succeeds, and the empty optional inside says no copy was made.
  EXPECT_EQ(KeepAside(file, "unreadable").value(), std::nullopt) << "nothing to keep";

  WriteFileText(file, "first {");
  auto first = KeepAside(file, "unreadable");
  ASSERT_TRUE(first && *first);
  // Replace the file the way a save does, then keep the next version.
  ASSERT_TRUE(WriteFileAtomic(file, "second {", 0644));
  auto second = KeepAside(file, "unreadable");
  ASSERT_TRUE(second && *second);

  EXPECT_NE(**first, **second);
  EXPECT_TRUE((*first)->filename().string().starts_with("config.json.unreadable-"));
  EXPECT_EQ(ReadFileText(**first), "first {");
  EXPECT_EQ(ReadFileText(**second), "second {");
  // Keeping a version leaves the original in place under its own name.
  EXPECT_EQ(ReadFileText(file), "second {");
}

// A kept version of a link is the bytes the link showed: the file it names
// is replaced next, and a second link to it would show the new content.
TEST(KeepAside, KeepsTheBytesALinkShowsNotTheLink) {
  TempDir tmp;
  fs::create_directory(tmp / "dotfiles");
  const fs::path target = tmp / "dotfiles" / "config.json";
  const fs::path link = tmp / "config.json";
  WriteFileText(target, "first {");
  fs::create_symlink("dotfiles/config.json", link);

  auto kept = KeepAside(link, "unreadable");
  ASSERT_TRUE(kept && *kept);
  ASSERT_TRUE(WriteFileAtomic(link, "second {", 0644));

  EXPECT_FALSE(fs::is_symlink(**kept));
  EXPECT_EQ(ReadFileText(**kept), "first {");
  EXPECT_EQ(fs::read_symlink(link), "dotfiles/config.json");
  EXPECT_EQ(ReadFileText(target), "second {");
  EXPECT_EQ(Names(tmp / "dotfiles"), std::vector<std::string>{"config.json"});

  // A link that names nothing has nothing to keep.
  fs::create_symlink("dotfiles/gone.json", tmp / "dangling.json");
  EXPECT_EQ(KeepAside(tmp / "dangling.json", "unreadable").value(), std::nullopt);
}

}  // namespace
}  // namespace ormelvik
