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
  const std::vector<Case> cases = {
      {"https://app.example/dashboard", true},
      {"HTTP://app.example", true},
      {"http://[::1]:8080/x?y#z", true},
      {"mailto:someone@example.com", true},
      {"MailTo:?body=Bonjour%20%C3%A0%20tous", true},
      // the fields of a message, in any letter case, and nothing else
      {"mailto:a@example.com?subject=Lien&cc=b@example.com&to=c@example.com&body=x", true},
      {"mailto:?BODY=x&Subject=y&TO=a@example.com&Cc=b@example.com", true},
      {"mailto:?body=a%26attach%3D%2Fetc%2Fpasswd", true},  // all of it the body's text
      {"mailto:?body=x&&subject=y&", true},
      {"mailto:?body=x&attach=/etc/passwd", false},
      {"mailto:?attachment=file:///home/u/.ssh/id_rsa", false},
      {"mailto:?ATTACH=%2Fetc%2Fpasswd&body=x", false},
      {"mailto:?%61ttach=/etc/passwd", false},  // "attach", encoded
      {"mailto:?body=x&bcc=someone@example.com", false},
      {"mailto:?body=x&attach", false},
      {"mailto:?body=x&=y", false},
      {"mailto:?body=x&body2=y", false},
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

// The reason reaches whoever asked to open the address.
TEST(ExternalUrlTest, ARefusedAddressSaysWhy) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mailto:?body=x&Attach=/etc/passwd", "mail address field \"Attach\" is not allowed"},
      {"mailto:?%61ttachment=/etc/passwd", "mail address field \"attachment\" is not allowed"},
      {"file:///etc/passwd", "not a web or mail address"},
      {"app.example", "not a web or mail address"},
      {"https:///etc/passwd", "not a valid web address"},
  };
  for (const auto& [url, why] : cases) {
    auto st = CheckExternalUrl(url);
    ASSERT_FALSE(st) << url;
    EXPECT_EQ(st.error().Text(), why) << url;
  }
  EXPECT_TRUE(CheckExternalUrl("mailto:?body=x&subject=y"));
}

}  // namespace
}  // namespace ormelvik
