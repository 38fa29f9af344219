#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/try.hpp"

namespace ormelvik {
namespace {

// Records how far a run of steps got, so that a test sees both the error
// that came out and that nothing after the failing step ran.
struct Steps {
  std::vector<std::string> done;

  Status Step(const std::string& name, bool ok) {
    done.push_back(name);
    if (!ok) return Fail(name + " failed");
    return Ok();
  }
  Result<int> Number(int n, bool ok) {
    done.push_back("number");
    if (!ok) return std::unexpected(Error::Wrap("number", Error::TimedOut("no answer")));
    return n;
  }
};

TEST(Try, StopsAtTheFirstFailureAndPassesItsErrorUp) {
  const struct {
    const char* name;
    bool first, number, last;
    std::vector<std::string> done;
    std::string text;  // empty: the run succeeds with 42
  } cases[] = {
      {"all succeed", true, true, true, {"first", "number", "last"}, ""},
      {"status fails", false, true, true, {"first"}, "first failed"},
      {"result fails", true, false, true, {"first", "number"}, "number: no answer"},
      {"last fails", true, true, false, {"first", "number", "last"}, "last failed"},
  };
  for (const auto& c : cases) {
    Steps s;
    auto run = [&]() -> Result<int> {
      ORMELVIK_TRY(s.Step("first", c.first));
      auto n = s.Number(41, c.number);
      ORMELVIK_TRY(n);
      ORMELVIK_TRY(s.Step("last", c.last));
      return *n + 1;
    };
    Result<int> got = run();
    EXPECT_EQ(s.done, c.done) << c.name;
    if (c.text.empty()) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, 42) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Text(), c.text) << c.name;
    }
  }
}

TEST(Try, KeepsTheCauseChainAndLeavesANamedResultAsItWas) {
  Result<std::string> stored = std::unexpected(Error::Wrap("read", Error::NoKeyring("none")));
  auto run = [&]() -> Status {
    ORMELVIK_TRY(stored);
    return Ok();
  };
  Status got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "read: none");
  ASSERT_NE(got.error().Cause(), nullptr);
  EXPECT_EQ(got.error().Cause()->Kind(), ErrorKind::NoKeyring);
  // Copied from, not moved from: the stored error still reads the same.
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().Text(), "read: none");
  ASSERT_NE(stored.error().Cause(), nullptr);
}

TEST(Try, BindsWhereAStatementIsExpected) {
  // One statement after an unbraced if/else: the else must stay with its if.
  auto run = [](bool take, bool ok) -> Status {
    if (take) ORMELVIK_TRY(ok ? Ok() : Status(Fail("taken")));
    else return Fail("not taken");
    return Ok();
  };
  EXPECT_TRUE(run(true, true));
  ASSERT_FALSE(run(true, false));
  EXPECT_EQ(run(true, false).error().Text(), "taken");
  ASSERT_FALSE(run(false, true));
  EXPECT_EQ(run(false, true).error().Text(), "not taken");
}

TEST(Try, WrapGivesTheErrorAContextAndBuildsItOnlyOnFailure) {
  const struct {
    const char* name;
    Result<int> step;
    std::string text;  // empty: the run succeeds with the step's value
    ErrorKind causeKind;
  } cases[] = {
      {"succeeds", 7, "", ErrorKind::Generic},
      {"plain failure", Fail("no answer"), "stored token: no answer", ErrorKind::Generic},
      {"kind of the cause", std::unexpected(Error::NoKeyring("none")), "stored token: none",
       ErrorKind::NoKeyring},
      {"wrapped cause", std::unexpected(Error::Wrap("user", Error::Migrated("https://n"))),
       "stored token: user: Migrated", ErrorKind::Generic},
  };
  for (const auto& c : cases) {
    int contexts = 0;
    bool after = false;
    auto context = [&] {
      ++contexts;
      return std::string("stored token");
    };
    auto run = [&]() -> Result<int> {
      ORMELVIK_TRY_WRAP(c.step, context());
      after = true;
      return *c.step;
    };
    Result<int> got = run();
    if (c.text.empty()) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, 7) << c.name;
      EXPECT_TRUE(after) << c.name;
      EXPECT_EQ(contexts, 0) << c.name << ": the context was built for nothing";
      continue;
    }
    EXPECT_FALSE(after) << c.name;
    EXPECT_EQ(contexts, 1) << c.name;
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), c.text) << c.name;
    EXPECT_EQ(got.error().Kind(), ErrorKind::Generic) << c.name;  // the wrapper is no kind itself
    ASSERT_NE(got.error().Cause(), nullptr) << c.name;
    EXPECT_EQ(got.error().Cause()->Text(), c.step.error().Text()) << c.name;
    EXPECT_EQ(got.error().Cause()->Kind(), c.causeKind) << c.name;
    // The chain below the new context is the step's whole chain.
    EXPECT_EQ(got.error().MigratedUrl(), c.step.error().MigratedUrl()) << c.name;
    EXPECT_EQ(got.error().Is(ErrorKind::NoKeyring), c.causeKind == ErrorKind::NoKeyring) << c.name;
  }
}

}  // namespace
}  // namespace ormelvik
