/*
 * Checks which addresses IsExternalUrl accepts: http and https with a valid host, and mailto;
 * other schemes, bare names and the empty string are refused.
 */
#include "platform/external_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ormelvik {
namespace {

TEST(ExternalUrlTest, OnlyWebAddressesWithAHostAndMailLeave) {
  struct Case {
    std::string url;
    bool leaves;
  };
  // Schemes match in any letter case. An IPv6 host in brackets counts as a host, a port without
  // one does not, and mailto needs no recipient.
  const std::vector<Case> cases = {
      {"https://app.example/dashboard", true},
      {"HTTP://app.example", true},
      {"http://[::1]:8080/x?y#z", true},
      {"mailto:someone@example.com", true},
      {"MailTo:?body=Bonjour%20%C3%A0%20tous", true},
      // web addresses without a host
      {"https:///etc/passwd", false},
      {"http://", false},
      {"https://:443/x", false},
      {"http:/app.example", false},
      // hosts that are not one, and text that is no address
      {"https://app.example:x/", false},
      {"https://a b.example/", false},
      {"https://x\",[{\"y\":1}]/", false},
      {"https://.a%b.example/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ormelvik://app/", false},
      {"app.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExternalUrl(c.url), c.leaves) << c.url;
}

}  // namespace
}  // namespace ormelvik
