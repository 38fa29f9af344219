// test-sanitize: thread
#include "platform/files/folder_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "support/temp_dir.hpp"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;

TEST(FolderLock, OneHolderAtATimeAndAWaitThatEnds) {
  testing::TempDir tmp;
  std::optional<FolderLock> held;
  {
    auto first = LockFolder(tmp.path(), 0ms);
    ASSERT_TRUE(first) << first.error().Text();
    held.emplace(std::move(*first));
  }
  // Another holder in the same process is refused, and its wait ends.
  auto second = LockFolder(tmp.path(), 20ms);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Text().find("held by another process"), std::string::npos)
      << second.error().Text();

  held.reset();
  auto third = LockFolder(tmp.path(), 0ms);
  EXPECT_TRUE(third) << "released when its holder goes";

  auto missing = LockFolder(tmp / "missing", 0ms);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("no such file"), std::string::npos) << missing.error().Text();
}

}  // namespace
}  // namespace ormelvik
