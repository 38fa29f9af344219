#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/error.hpp"

namespace ormelvik {
namespace {

TEST(Error, ChainQueries) {
  const struct {
    const char* name;
    Error err;
    std::string text;
    bool canceled, deadline;
    std::optional<std::string> migrated;
    bool unreadable = false;
  } cases[] = {
      {"plain", Error("file does not exist"), "file does not exist", false, false, std::nullopt},
      {"cancel", Error::Canceled(), "context canceled", true, false, std::nullopt},
      {"deadline", Error::DeadlineExceeded(), "context deadline exceeded", false, true, std::nullopt},
      {"wrapped cancel", Error::Wrap("upload", Error::Wrap("write", Error::Canceled())),
       "upload: write: context canceled", true, false, std::nullopt},
      {"wrapped deadline", Error::Wrap("get", Error::DeadlineExceeded()), "get: context deadline exceeded",
       false, true, std::nullopt},
      {"migration", Error::Migrated("https://new"), "Migrated", false, false, "https://new"},
      {"wrapped migration", Error::Wrap("user", Error::Wrap("me", Error::Migrated("https://n"))),
       "user: me: Migrated", false, false, "https://n"},
      {"generic wrapping generic", Error::Wrap("x", Error("y")), "x: y", false, false, std::nullopt},
      {"wrapped unreadable file", Error::Wrap("upload", Error::FileUnreadable("file a changed")),
       "upload: file a changed", false, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text) << c.name;
    EXPECT_EQ(c.err.Is(ErrorKind::Canceled), c.canceled) << c.name;
    EXPECT_EQ(c.err.Is(ErrorKind::DeadlineExceeded), c.deadline) << c.name;
    EXPECT_EQ(c.err.IsContextEnd(), c.canceled || c.deadline) << c.name;
    EXPECT_EQ(c.err.MigratedUrl(), c.migrated) << c.name;
    EXPECT_EQ(c.err.IsFileUnreadable(), c.unreadable) << c.name;
  }
}

TEST(Error, IsFindsEachKindAnywhereInTheChainAndNoOther) {
  const ErrorKind kinds[] = {ErrorKind::Generic,   ErrorKind::Canceled,    ErrorKind::DeadlineExceeded,
                             ErrorKind::Migrated,  ErrorKind::NotSignedIn, ErrorKind::FileUnreadable,
                             ErrorKind::NoKeyring, ErrorKind::TimedOut};
  for (ErrorKind kind : kinds) {
    const Error bare = kind == ErrorKind::Migrated ? Error::Migrated("https://n") : Error("cause", kind);
    const Error deep = Error::Wrap("upload", Error::Wrap("write", bare));
    for (ErrorKind asked : kinds) {
      // Every wrapper is Generic, so Generic is found in any wrapped chain.
      const bool inChain = asked == kind || asked == ErrorKind::Generic;
      EXPECT_EQ(bare.Is(asked), asked == kind) << int(kind) << " asked " << int(asked);
      EXPECT_EQ(deep.Is(asked), inChain) << int(kind) << " asked " << int(asked);
    }
  }
}

TEST(Error, WrapKeepsTheCauseAsItWas) {
  Error cause = Error::Migrated("https://n");
  Error wrapped = Error::Wrap("sign-in", cause);
  // Null marks the end of the chain, as the cause's own Cause() below shows.
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Kind(), ErrorKind::Generic);  // the wrapper is not a migration itself
  EXPECT_EQ(wrapped.Cause()->Kind(), ErrorKind::Migrated);
  EXPECT_EQ(wrapped.Cause()->Text(), "Migrated");
  EXPECT_EQ(wrapped.Cause()->Cause(), nullptr);
  // A copy of a wrapped error answers the same.
  Error copy = wrapped;
  // The URL sits in the cause, so the copy must still reach it.
  EXPECT_EQ(copy.MigratedUrl(), "https://n");
}

TEST(Error, ResultsCarryEitherValueOrError) {
  auto fails = []() -> Result<int> { return Fail("no context to cancel"); };
  auto works = []() -> Result<int> { return 7; };
  ASSERT_FALSE(fails());
  EXPECT_EQ(fails().error().Text(), "no context to cancel");
  ASSERT_TRUE(works());
  EXPECT_EQ(*works(), 7);
  Status st = std::unexpected(Error::Canceled());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrorKind::Canceled));
  EXPECT_TRUE(Ok());
}

}  // namespace
}  // namespace ormelvik
