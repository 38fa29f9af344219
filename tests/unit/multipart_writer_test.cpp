#include "platform/multipart/multipart_writer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ormelvik {
namespace {

const std::string kB(60, 'b');

// The sink captures this, so an object must stay where it was built: a copied sink would still
// append to the first object's bytes.
struct Captured {
  std::string bytes;
  MultipartWriter writer{[this](std::string_view d) {
                           bytes.append(d);
                           return Ok();
                         },
                         kB};
};

TEST(MultipartWriter, LaysOutFieldFilePartAndTrailerByteForByte) {
  Captured c;
  ASSERT_TRUE(c.writer.CreateFormField("recipientCount"));
  ASSERT_TRUE(c.writer.Write("1"));
  ASSERT_TRUE(c.writer.CreateFormFile("file1", "a.pdf"));
  ASSERT_TRUE(c.writer.Write("01234"));
  ASSERT_TRUE(c.writer.Write("56789"));
  ASSERT_TRUE(c.writer.Close());
  EXPECT_EQ(c.bytes, "--" + kB +
                         "\r\n"
                         "Content-Disposition: form-data; name=\"recipientCount\"\r\n"
                         "\r\n"
                         "1"
                         "\r\n--" +
                         kB +
                         "\r\n"
                         "Content-Disposition: form-data; name=\"file1\"; filename=\"a.pdf\"\r\n"
                         "Content-Type: application/octet-stream\r\n"
                         "\r\n"
                         "0123456789"
                         "\r\n--" +
                         kB + "--\r\n");
  EXPECT_EQ(c.bytes.size(), 372u);
  EXPECT_EQ(c.writer.FormDataContentType(), "multipart/form-data; boundary=" + kB);
}

TEST(MultipartWriter, EscapesQuotesBackslashesAndControlBytesAndKeepsUtf8) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c :
       {Case{"plain.pdf", "plain.pdf"}, Case{"a\"b.pdf", "a\\\"b.pdf"}, Case{"c:\\x\\y", "c:\\\\x\\\\y"},
        Case{"\\\"", "\\\\\\\""}, Case{"été ünd 日本.pdf", "été ünd 日本.pdf"}, Case{"", ""},
        // CR and LF would end the part's headers inside the name.
        Case{"a\r\nContent-Type: text/html\r\n\r\nb.pdf",
             "a%0D%0AContent-Type: text/html%0D%0A%0D%0Ab.pdf"},
        Case{std::string("\x00\x01\t\x1f\x7f", 5), "%00%01%09%1F%7F"}, Case{"\"\r\\\n", "\\\"%0D\\\\%0A"},
        // Bytes that only look like escapes stay as they are.
        Case{"100%25 %0A ~ \x80\xff", "100%25 %0A ~ \x80\xff"}}) {
    EXPECT_EQ(EscapeQuotes(c.in), c.out) << c.in;
    Captured cap;
    ASSERT_TRUE(cap.writer.CreateFormFile(c.in, c.in));
    EXPECT_NE(cap.bytes.find("name=\"" + c.out + "\"; filename=\"" + c.out + "\"\r\n"), std::string::npos)
        << cap.bytes;
  }
}

TEST(MultipartWriter, StopsAtTheFirstSinkFailureAndAfterClose) {
  int calls = 0;
  MultipartWriter failing(
      [&](std::string_view) -> Status {
        ++calls;
        return Fail("sink gone");
      },
      kB);
  auto s = failing.CreateFormField("x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "sink gone");
  // One call means that nothing more was sent after the failed write.
  EXPECT_EQ(calls, 1);

  Captured c;
  ASSERT_TRUE(c.writer.Close());
  EXPECT_FALSE(c.writer.Write("late"));
  EXPECT_FALSE(c.writer.CreateFormFile("k", "n"));
  EXPECT_FALSE(c.writer.Close());
  // Even without a part, Close writes the line break before its delimiter. The three refused calls
  // added nothing.
  EXPECT_EQ(c.bytes, "\r\n--" + kB + "--\r\n");
}

// Sixty hex digits hold 240 bits, so a repeat within 20 draws means a broken source and not bad
// luck.
TEST(MultipartWriter, DrawsAFreshBoundaryOfSixtyLowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto b = RandomBoundary();
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size(), 60u);
    EXPECT_EQ(b->find_first_not_of("0123456789abcdef"), std::string::npos) << *b;
    seen.insert(*b);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace ormelvik
