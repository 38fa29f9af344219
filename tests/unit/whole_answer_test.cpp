#include "platform/http/whole_answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ormelvik {
namespace {

// What a service sent before it closed the connection is its answer only
// when it is one whole, well-formed answer; bytes that only look like one
// are no answer, so that the failed send stays the outcome.
TEST(WholeAnswer, TakesOnlyAWholeWellFormedAnswer) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<long> status;  // none: no answer
    std::string body;
  };
  const std::vector<Case> cases = {
      {"an early refusal", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 5\r\n\r\nquota", 413, "quota"},
      {"no reason phrase, more after the body", "HTTP/1.0 201\r\nContent-Length: 2\r\n\r\nokHTTP/1.1", 201, "ok"},
      {"leading zeros in the length", "HTTP/1.1 413 X\r\nContent-Length: 003\r\n\r\nabc", 413, "abc"},
      {"the body cut short", "HTTP/1.1 413 X\r\nContent-Length: 10\r\n\r\nshort", std::nullopt, ""},
      {"an interim answer", "HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n", std::nullopt, ""},
      {"a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\nx",
       std::nullopt, ""},
      {"a status of four digits", "HTTP/1.1 4130 X\r\nContent-Length: 1\r\n\r\nx", std::nullopt, ""},
      {"a length followed by text", "HTTP/1.1 413 X\r\nContent-Length: 1x\r\n\r\nx", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = WholeAnswer(c.bytes);
    ASSERT_EQ(answer.has_value(), c.status.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->status, *c.status);
    EXPECT_EQ(answer->body, c.body);
  }
}

TEST(WholeAnswer, LinesWithoutAHeaderNameAreNoHeaders) {
  auto answer = WholeAnswer("HTTP/1.1 413 X\r\n : blank\r\nno colon\r\nX-A:  b \r\nContent-Length: 1\r\n\r\nx");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->headers, (HttpHeaders{{"X-A", "b"}, {"Content-Length", "1"}}));
}

}  // namespace
}  // namespace ormelvik
