#include "platform/http/redirect_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ormelvik {
namespace {

// The hops the client's table of real servers cannot show: answers curl
// does not follow even though they name a Location, a loopback address
// over IPv6, a Location that cannot be resolved, and the whole text of a
// refusal.
TEST(CheckRedirect, JudgesOnlyTheHopsCurlWouldFollow) {
  struct Case {
    const char* what;
    std::string start;  // where the request started (and the answer came from)
    long status;
    std::optional<std::string> location;
    std::string error;  // empty: Ok
  };
  const std::vector<Case> cases = {
      {"a resource created, named by its plain address", "https://svc.test/upload", 201,
       "http://svc.test/file/1", ""},
      {"not modified, with a Location", "https://svc.test/page", 304, "http://svc.test/other", ""},
      {"a redirect without a Location", "https://svc.test/page", 302, std::nullopt, ""},
      {"between IPv6 loopback addresses", "http://[::1]:8080/a", 302, "http://[::1]:9090/b", ""},
      {"from https down to http", "https://svc.test/a", 302, "http://svc.test/b",
       "refusing to follow the redirect to \"http://svc.test/b\": only https may follow"},
      {"from loopback to a remote host", "http://127.0.0.1:8080/a", 307, "http://svc.test/b",
       "refusing to follow the redirect to \"http://svc.test/b\": only https, or plain http between "
       "loopback addresses, may follow"},
      {"a Location that is no address", "https://svc.test/a", 302, "http://[::1/b",
       "cannot follow the redirect to \"http://[::1/b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RedirectWatch watch{
        .follow = true, .start = OriginOf(c.start), .status = c.status, .location = c.location};
    const Status st = CheckRedirect(watch, c.start);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace ormelvik
