// test-sanitize: thread
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "service/logger_service.hpp"

namespace ormelvik::service {
namespace {

// Tests that inject the clock compare whole lines against this stamp. The exit test spells the
// same text out in its pattern, so the two have to change together.
const char* const kStamp = "2024/03/05 07:08:09";
std::string FixedClock() { return kStamp; }

using Call = std::function<void(LoggerService&)>;

TEST(Logger, LineForms) {
  const struct {
    const char* name;
    Call call;
    std::string want;  // after "Ormelvik - <stamp> "
  } cases[] = {
      {"debug", [](LoggerService& l) { l.Debug("Start HTTP server"); }, "DEBUG : Start HTTP server"},
      {"debug, two operands", [](LoggerService& l) { l.Debug("Opening ", "https://a.example/x"); },
       "DEBUG : Opening  https://a.example/x"},
      {"debug without values", [](LoggerService& l) { l.Debug(); }, "DEBUG :"},
      {"info", [](LoggerService& l) { l.Info("a", "b"); }, "[INFO :  a b]"},
      {"info without values", [](LoggerService& l) { l.Info(); }, "[INFO : ]"},
      {"warning", [](LoggerService& l) { l.Warning(Error("boom")); }, "[WARN : boom]"},
      {"error", [](LoggerService& l) { l.Error(Error::Wrap("save", Error("disk full"))); },
       "[ERROR : save: disk full]"},
      {"default forms of values",
       [](LoggerService& l) {
         l.Info(42, -7, true, nullptr, std::optional<int>{}, std::optional<std::string>{"x"},
                std::string_view("sv"), std::int8_t{5});
       },
       "[INFO :  42 -7 true <nil> <nil> x sv 5]"},
      {"numbers with every digit",
       [](LoggerService& l) { l.Debug(0.5, 12.0, 123456.0, 1234567.0, 0.0001, 0.00001, 0.1f, -0.0); },
       "DEBUG : 0.5 12 123456 1.234567e+06 0.0001 1e-05 0.1 -0"},
      {"text unchanged", [](LoggerService& l) { l.Error("a\tb", "[x]", ""); }, "[ERROR : a\tb [x] ]"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    LoggerService logger(0, &out, FixedClock);
    c.call(logger);
    EXPECT_EQ(out.str(), std::string("Ormelvik - ") + kStamp + " " + c.want + "\n") << c.name;
  }
}

TEST(Logger, LevelsDecideWhatIsWritten) {
  // The order matters: the index of a method is its severity, and the loop below compares it with
  // the level.
  const Call calls[] = {
      [](LoggerService& l) { l.Debug("d"); },
      [](LoggerService& l) { l.Info("i"); },
      [](LoggerService& l) { l.Warning("w"); },
      [](LoggerService& l) { l.Error("e"); },
  };
  // A method writes when the level is not above its index. Level 2 silences Debug (0) and Info (1)
  // but lets Warning (2) and Error (3) through; -1 writes all four, and 4 to 6 write none of them.
  for (int level = -1; level <= 6; ++level) {
    for (int n = 0; n < 4; ++n) {
      std::ostringstream out;
      LoggerService logger(level, &out, FixedClock);
      calls[n](logger);
      EXPECT_EQ(!out.str().empty(), level <= n) << "level " << level << ", method " << n;
    }
  }
}

TEST(Logger, LevelFiveWritesNothingAndFatalReturns) {
  std::ostringstream out;
  LoggerService logger(5, &out, FixedClock);
  logger.Error("e");
  logger.Fatal("Cant parse token");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(logger.Level(), 5);
  // If Fatal ended the process here, the whole test program would stop with it.
  auto made = LoggerService::NewLoggerService(5);
  made->Fatal("Cant save token");  // returns: the test goes on
  SUCCEED();
}

// Level 4 already silences Error, yet Fatal still has to write and exit there. EXPECT_EXIT matches
// what the child process sends to standard error, so the first logger writes to std::cerr, and the
// second needs descriptor 1 pointed at descriptor 2 before it logs.
TEST(LoggerDeathTest, FatalWritesItsLineAndExitsWithStatusOne) {
  // This style runs the test program anew for the child instead of only forking, which keeps it
  // reliable when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int level = 0; level <= 4; ++level) {
    EXPECT_EXIT(
        {
          LoggerService logger(level, &std::cerr, FixedClock);
          logger.Fatal("Cant parse token", 2);
        },
        ::testing::ExitedWithCode(1), "^Ormelvik - 2024/03/05 07:08:09 Cant parse token 2\n$")
        << "level " << level;
  }
  // The program's own logger: standard output, the local date and time,
  // written out before the process ends.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        LoggerService::NewLoggerService(3)->Fatal("Cant parse token");
      },
      ::testing::ExitedWithCode(1),
      // (The re-run test program may have written its own banner first.)
      "(^|\n)Ormelvik - [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Cant parse token\n$");
}

// Uses the layout of the logger's own stamp, so that the two can be compared as plain text.
std::string LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

// "YYYY/MM/DD HH:MM:SS"
bool IsStamp(std::string_view s) {
  constexpr std::string_view kForm = "0000/00/00 00:00:00";
  // Equal lengths are what make indexing kForm with the same i valid below.
  if (s.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool digit = s[i] >= '0' && s[i] <= '9';
    // A '0' in the form stands for any digit, and every other character has to match itself:
    // "2024-03-05 07:08:09" fails at index 4. Only the shape is checked, so month 99 would pass.
    if (kForm[i] == '0' ? !digit : s[i] != kForm[i]) return false;
  }
  return true;
}

TEST(Logger, StampsLinesWithTheLocalDateAndTime) {
  std::ostringstream out;
  LoggerService logger(3, &out);
  // Reading the clock on both sides of the call keeps the check valid when a second ticks over in
  // between.
  std::string before = LocalNow();
  logger.Error(Error("x"));
  std::string after = LocalNow();
  const std::string line = out.str();
  const std::string prefix = "Ormelvik - ", suffix = " [ERROR : x]\n";
  // Stops the test on a wrong length, because the cuts below rely on it: 11 bytes of prefix, 19 of
  // stamp and 13 of suffix, 43 in all.
  ASSERT_EQ(line.size(), prefix.size() + 19 + suffix.size()) << line;
  EXPECT_EQ(line.substr(0, prefix.size()), prefix);
  EXPECT_EQ(line.substr(prefix.size() + 19), suffix);
  std::string stamp = line.substr(prefix.size(), 19);
  EXPECT_TRUE(IsStamp(stamp)) << stamp;
  // The stamp is the local time of the call (the text sorts as time does).
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

// A destination that takes its bytes one at a time and lets other threads
// run in between, so that lines written without the line lock would mix.
class SlowBuffer : public std::streambuf {
 public:
  // Has no lock of its own. The logger's lock has to keep the threads apart, and a thread
  // sanitizer reports the race if it does not.
  std::string text;

 protected:
  // No put area is ever set, so single characters arrive here one by one. not_eof gives a result
  // other than eof even for an eof argument, which tells the stream that the write worked.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) Put(static_cast<char>(c));
    return traits_type::not_eof(c);
  }
  // Returning less than n would make the stream treat the write as failed.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) Put(s[i]);
    return n;
  }

 private:
  void Put(char c) {
    text.push_back(c);
    std::this_thread::yield();
  }
};

TEST(Logger, ConcurrentLinesNeverInterleave) {
  SlowBuffer buffer;
  std::ostream out(&buffer);
  LoggerService logger(0, &out, FixedClock);
  constexpr int kThreads = 4, kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Alternating the two methods sends both line forms through the same lock. The check below
        // relies on the same parity: odd numbers are errors, even ones debug lines.
        if (i % 2) logger.Error("thread", t, "line", i);
        else logger.Debug("thread", t, "line", i);
      }
    });
  // The buffer may be read only once no thread can still write to it.
  for (auto& th : threads) th.join();

  // Every line is whole, and each thread's lines come in its own order.
  std::istringstream lines(buffer.text);
  std::string line;
  // For each thread, the number its next line must carry.
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    for (int k = 0; k < kThreads && t < 0; ++k) {
      const std::string want_debug = std::string("Ormelvik - ") + kStamp + " DEBUG : thread " +
                                     std::to_string(k) + " line " + std::to_string(next[k]);
      const std::string want_error = std::string("Ormelvik - ") + kStamp + " [ERROR : thread " +
                                     std::to_string(k) + " line " + std::to_string(next[k]) + "]";
      if (line == (next[k] % 2 ? want_error : want_debug)) {
        t = k;
        i = next[k];
      }
    }
    // Has to stop the test, since t is used as an index right after.
    ASSERT_GE(t, 0) << "not a whole line in order: " << line;
    next[t] = i + 1;
    ++count;
  }
  // Catches lines lost at the end of a thread's run, which the loop cannot notice.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace ormelvik::service
