#include "platform/http/form_encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ormelvik {
namespace {

// The fields as written, before any decoding: what a reader that matches
// names byte for byte sees. The decoded pairs are read in url_test.
TEST(FormEncoding, SplitsFieldsAsWritten) {
  struct Case {
    std::string form;
    std::vector<FormField> fields;
  };
  const std::vector<Case> cases = {
      {"a=1&b=2", {{"a", "1", true}, {"b", "2", true}}},
      {"error", {{"error", "", false}}},
      {"error=", {{"error", "", true}}},
      {"k=a=b=", {{"k", "a=b=", true}}},
      {"err%6Fr=x+y", {{"err%6Fr", "x+y", true}}},
      {"&&a&=v&", {{"", "", false}, {"", "", false}, {"a", "", false}, {"", "v", true}}},
      {"a=1&a=2", {{"a", "1", true}, {"a", "2", true}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitForm(c.form), c.fields) << c.form;
}

TEST(FormEncoding, DecodesPlusAndEscapesOnly) {
  const struct {
    std::string text, decoded;
  } cases[] = {
      {"a+b%20c", "a b c"},          {"%2B%2b", "++"}, {"%41%4", "A%4"}, {"%%41", "%A"}, {"%G1%", "%G1%"},
      {"%00", std::string(1, '\0')}, {"%FF", "\xFF"},  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormDecode(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace ormelvik
