#include "platform/http/early_answer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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
      {"an early refusal", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 5\r\n\r\nquota", 413,
       "quota"},
      {"no reason phrase, more after the body", "HTTP/1.0 201\r\nContent-Length: 2\r\n\r\nokHTTP/1.1", 201,
       "ok"},
      {"leading zeros in the length", "HTTP/1.1 413 X\r\nContent-Length: 003\r\n\r\nabc", 413, "abc"},
      {"the body cut short", "HTTP/1.1 413 X\r\nContent-Length: 10\r\n\r\nshort", std::nullopt, ""},
      {"an interim answer", "HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n", std::nullopt, ""},
      {"a chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\nx",
       std::nullopt, ""},
      {"a status of four digits", "HTTP/1.1 4130 X\r\nContent-Length: 1\r\n\r\nx", std::nullopt, ""},
      {"a length followed by text", "HTTP/1.1 413 X\r\nContent-Length: 1x\r\n\r\nx", std::nullopt, ""},
      {"an empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, ""},
      {"a length named in small letters", "HTTP/1.1 413 X\r\ncontent-length: 2\r\n\r\nok", 413, "ok"},
      {"the first of two lengths", "HTTP/1.1 413 X\r\nContent-Length: 1\r\nContent-Length: 3\r\n\r\nabc",
       413, "a"},
      {"no length: the body's end is unknown", "HTTP/1.1 413 X\r\nConnection: close\r\n\r\nquota",
       std::nullopt, ""},
      {"a signed length", "HTTP/1.1 413 X\r\nContent-Length: +1\r\n\r\nx", std::nullopt, ""},
      {"a length past any size", "HTTP/1.1 413 X\r\nContent-Length: 99999999999999999999999\r\n\r\nx",
       std::nullopt, ""},
      {"the head not ended", "HTTP/1.1 413 X\r\nContent-Length: 0\r\n", std::nullopt, ""},
      {"another protocol's answer", "HTTP/2 413\r\nContent-Length: 1\r\n\r\nx", std::nullopt, ""},
      {"another protocol's status line", "ICY 200 OK\r\nContent-Length: 0\r\n\r\n", std::nullopt, ""},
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
  auto answer =
      WholeAnswer("HTTP/1.1 413 X\r\n : blank\r\nno colon\r\nX-A:  b \r\nContent-Length: 1\r\n\r\nx");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->headers, (HttpHeaders{{"X-A", "b"}, {"Content-Length", "1"}}));
}

// What waits on a connection as it closes is read without waiting and
// within a bound, then taken as an answer only when it is whole. The bytes
// are all written before the read, as they are when curl closes.
TEST(UnreadAnswerBytes, KeepsWhatWaitsOnTheSocketWithinABound) {
  const std::string refusal = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 5\r\n\r\nquota";
  const std::string long_body(20000, 'b');  // several reads of the reader's buffer
  const std::string long_answer =
      "HTTP/1.1 413 X\r\nContent-Length: " + std::to_string(long_body.size()) + "\r\n\r\n" + long_body;
  const std::string oversized_head =
      "HTTP/1.1 413 X\r\nX-Pad: " + std::string(80 * 1024, 'p') + "\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    const char* what;
    std::string sent;
    bool peer_closes;            // or keeps the connection open
    std::optional<long> status;  // none: no answer
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a refusal, then the peer closes", refusal, true, 413, "quota"},
      // A reader that waited for more would hang here.
      {"a refusal, the peer still there", refusal, false, 413, "quota"},
      {"an answer longer than one read", long_answer, true, 413, long_body},
      {"a head past the bound", oversized_head, true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int peer = fds[0], ours = fds[1];
    // Never blocks: a socket buffer too small for it fails the test instead.
    ASSERT_EQ(send(peer, c.sent.data(), c.sent.size(), MSG_DONTWAIT), static_cast<ssize_t>(c.sent.size()));
    if (c.peer_closes) close(peer);
    const std::string bytes = UnreadAnswerBytes(ours);
    if (!c.peer_closes) close(peer);
    close(ours);
    EXPECT_LE(bytes.size(), kMaxEarlyAnswer + 4096);
    auto answer = WholeAnswer(bytes);
    ASSERT_EQ(answer.has_value(), c.status.has_value()) << bytes.size() << " bytes read";
    if (!answer) continue;
    EXPECT_EQ(answer->status, *c.status);
    EXPECT_EQ(answer->body, c.body);
  }
}

}  // namespace
}  // namespace ormelvik
