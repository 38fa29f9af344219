#include "platform/multipart/multipart_file_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ormelvik {
namespace {

// A boundary as the web view draws them.
const std::string kB = "----WebKitFormBoundaryE9QAgeIL5qp796f7";

std::string Body(const std::string& content, const std::string& fileName = "a.bin") {
  return "--" + kB +
         "\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"" +
         fileName +
         "\"\r\n"
         "Content-Type: application/octet-stream\r\n"
         "\r\n" +
         content + "\r\n--" + kB + "--\r\n";
}

// On a failure, content still holds what the sink received before it.
struct Outcome {
  Status status;
  std::string content;
  std::string fileName;
};

// Feeds `body` in the given pieces (their sizes; the rest in one last piece).
Outcome Read(const std::string& body, const std::vector<std::size_t>& pieces) {
  MultipartFileReader reader(kB);
  Outcome out;
  auto sink = [&](std::string_view bytes) {
    out.content.append(bytes);
    return Ok();
  };
  std::size_t at = 0;
  auto feed = [&](std::size_t n) {
    // A copy of its own, so that the reader cannot keep a view past a feed.
    std::string piece = body.substr(at, n);
    // Advances by the size really taken, because substr shortens a piece that reaches past the
    // end. A size of 0 makes an empty feed, which the reader has to accept.
    at += piece.size();
    return reader.Feed(piece, sink);
  };
  out.status = Ok();
  for (std::size_t n : pieces) {
    // After the first failure nothing more is fed, so the status returned is that of the piece
    // that caused it.
    if (out.status) out.status = feed(n);
  }
  // Skipped when nothing is left. An empty body thus never reaches Feed, and its error comes from
  // End alone.
  if (out.status && at < body.size()) out.status = feed(body.size() - at);
  // Only End can tell that a body stopped too early, since to Feed more bytes might still come.
  if (out.status) out.status = reader.End();
  out.fileName = reader.FileName();
  return out;
}

Outcome ReadByteByByte(const std::string& body) {
  return Read(body, std::vector<std::size_t>(body.size(), 1));
}

// Content that looks like the end of the file in every way short of it: the
// delimiter's start, the delimiter without its last byte, line breaks and
// dashes, a CR as the very last byte.
std::string TrickyContent() {
  std::string c = "first line\r\n--" + kB.substr(0, 10) + "\r\n\r\n--";
  // Agrees with the delimiter up to its last byte, so a reader that has matched this far still has
  // to deliver all of it as content.
  c += "\r\n--" + kB.substr(0, kB.size() - 1) + "X";
  // The explicit length keeps the zero byte at the front, where a plain C string would end. Seven
  // also takes in the literal's terminating zero, so the boundary text added next follows a zero
  // byte and not the CR.
  c += std::string("\0\xff\r\n-\r", 7);
  c += "--" + kB + "\r\n";  // the boundary, but not after a line break
  // Together with the real delimiter this gives "\r\r\n--": the first CR is content, and only the
  // second one begins the delimiter.
  c += "\r";
  return c;
}

TEST(MultipartFileReader, GivesTheFileExactlyHoweverTheBodyIsCut) {
  // In the long run of CRs, every byte could be the start of a delimiter. The last content,
  // "\r\n-", breaks off inside the delimiter's opening and is then followed by a real one.
  for (const std::string& content : {TrickyContent(), std::string(), std::string("x"),
                                     std::string(100000, '\r'), std::string("\r\n-")}) {
    const std::string body = Body(content);
    // Whole, byte by byte, and cut in two at every place.
    auto whole = Read(body, {});
    ASSERT_TRUE(whole.status) << whole.status.error().Text();
    EXPECT_EQ(whole.content, content);
    EXPECT_EQ(whole.fileName, "a.bin");
    // Trying every cut of the 100000-byte content would read the whole body again for each of its
    // positions.
    if (content.size() > 1000) continue;
    auto bytes = ReadByteByByte(body);
    ASSERT_TRUE(bytes.status) << bytes.status.error().Text();
    EXPECT_EQ(bytes.content, content);
    // Both ends are included: a cut at 0 feeds an empty first piece, and a cut at the full size
    // leaves no second one.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      auto two = Read(body, {cut});
      ASSERT_TRUE(two.status) << "cut at " << cut << ": " << two.status.error().Text();
      ASSERT_EQ(two.content, content) << "cut at " << cut;
    }
  }
}

TEST(MultipartFileReader, TakesTheFileNameAsTheBodyWritesIt) {
  // The web view writes a quote inside a name as %22; other bytes as they are.
  auto got = Read(Body("abc", "Rapport d'été — %22final%22.pdf"), {});
  ASSERT_TRUE(got.status);
  EXPECT_EQ(got.fileName, "Rapport d'été — %22final%22.pdf");
  // The header's name and parameters in any case, the file name anywhere.
  std::string body =
      "--" + kB + "\r\nCONTENT-disposition: Form-Data; FILENAME=\"b.txt\"; name=\"file\"\r\n\r\nxyz\r\n--" +
      kB + "--";
  got = Read(body, {});
  ASSERT_TRUE(got.status) << got.status.error().Text();
  EXPECT_EQ(got.fileName, "b.txt");
  EXPECT_EQ(got.content, "xyz");
}

TEST(MultipartFileReader, RefusesEverythingButOneFilePart) {
  // The cases are put together from these three pieces, each varying from a valid body in one
  // respect. fileHeaders includes the blank line, so content can follow it directly.
  const std::string open = "--" + kB + "\r\n";
  const std::string fileHeaders = "Content-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n";
  const std::string close = "\r\n--" + kB + "--\r\n";
  struct Case {
    const char* what;
    std::string body;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a preamble", "hello\r\n" + open + fileHeaders + "x" + close, "does not start with its boundary"},
      {"another boundary", "--other\r\n" + fileHeaders + "x" + close, "does not start with its boundary"},
      {"a plain field", open + "Content-Disposition: form-data; name=\"x\"\r\n\r\ny" + close, "not a file"},
      {"a part without headers", open + "\r\nx" + close, "not a file"},
      {"not form data", open + "Content-Disposition: attachment; filename=\"a\"\r\n\r\nx" + close,
       "not form data"},
      {"a header line without a name", open + "garbage\r\n" + fileHeaders + "x" + close, "has no name"},
      {"endless headers", open + "X-Pad: " + std::string(9000, 'p') + "\r\n" + fileHeaders, "too long"},
      {"a second part", open + fileHeaders + "x\r\n--" + kB + "\r\n" + fileHeaders + "y" + close,
       "more than one part"},
      {"a broken delimiter", open + fileHeaders + "x\r\n--" + kB + "!!", "malformed delimiter"},
      {"an epilogue", open + fileHeaders + "x" + close + "more", "after its closing delimiter"},
      {"no closing delimiter", open + fileHeaders + "x", "ended inside the file"},
      {"a delimiter but no closing", open + fileHeaders + "x\r\n--" + kB, "before its closing delimiter"},
      {"headers cut short", open + "Content-Disposition: form-data", "before its closing delimiter"},
      {"nothing", "", "before its closing delimiter"},
  };
  for (const auto& c : cases) {
    // Feeding single bytes shows that a refusal does not depend on seeing the faulty text in one
    // piece.
    for (bool byBytes : {false, true}) {
      auto got = byBytes ? ReadByteByByte(c.body) : Read(c.body, {});
      ASSERT_FALSE(got.status) << c.what << (byBytes ? ", byte by byte" : "");
      EXPECT_NE(got.status.error().Text().find(c.error), std::string::npos)
          << c.what << ": " << got.status.error().Text();
    }
  }
}

// Calls Feed directly because the sink inside Read always succeeds. The sink's own error has to
// come back unchanged, and the sink must not be called again after it.
TEST(MultipartFileReader, StopsWithTheSinksFailure) {
  MultipartFileReader reader(kB);
  int calls = 0;
  auto failing = [&](std::string_view) {
    ++calls;
    return Status(Fail("reader went away"));
  };
  const std::string body = Body("0123456789");
  auto s = reader.Feed(body, failing);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "reader went away");
  EXPECT_EQ(calls, 1);
}

// A form of several files, as the web view serialises one.
std::string Parts(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  for (const auto& [name, content] : files) {
    body += "--" + kB +
            "\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            name +
            "\"\r\n"
            "Content-Type: application/octet-stream\r\n"
            "\r\n" +
            content + "\r\n";
  }
  return body + "--" + kB + "--\r\n";
}

// Each part's file name and content, as the sink and the part ends tell
// them, fed in pieces of `piece` bytes (0: whole) after a first of `cut`.
struct Parted {
  Status status;
  std::vector<std::pair<std::string, std::string>> files;  // one per told end
  std::string pending;                                     // bytes after the last told end
};
Parted ReadParts(const std::string& body, std::size_t parts, std::size_t cut, std::size_t piece) {
  MultipartFileReader reader(kB, parts);
  Parted out;
  auto sink = [&](std::string_view bytes) {
    if (reader.Part() != out.files.size())
      return Status(Fail("bytes for part " + std::to_string(reader.Part())));
    out.pending.append(bytes);
    return Ok();
  };
  auto end = [&]() {
    if (reader.Part() != out.files.size())
      return Status(Fail("end of part " + std::to_string(reader.Part())));
    out.files.emplace_back(reader.FileName(), std::move(out.pending));
    out.pending.clear();
    return Ok();
  };
  out.status = Ok();
  std::size_t at = 0;
  while (out.status && at < body.size()) {
    std::size_t n = at == 0 && cut > 0 ? cut : piece == 0 ? body.size() : piece;
    std::string part = body.substr(at, n);
    at += part.size();
    out.status = reader.Feed(part, sink, end);
  }
  if (out.status) out.status = reader.End();
  return out;
}

TEST(MultipartFileReader, GivesEachFileOfAFormOfSeveralWithItsEndHoweverTheBodyIsCut) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.bin", TrickyContent()}, {"vide", ""}, {"c d.txt", "x"}, {"e", "\r\n-"}};
  const std::string body = Parts(files);
  for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(7)}) {
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      auto got = ReadParts(body, files.size(), cut, piece);
      ASSERT_TRUE(got.status) << "cut at " << cut << ", pieces of " << piece << ": "
                              << got.status.error().Text();
      ASSERT_EQ(got.files, files) << "cut at " << cut << ", pieces of " << piece;
      ASSERT_EQ(got.pending, "");
    }
  }
}

TEST(MultipartFileReader, RefusesAFormOfOtherThanItsAnnouncedParts) {
  const std::string x = Parts({{"a", "x"}, {"b", "y"}});
  const std::string broken =
      "--" + kB + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nx\r\n--" + kB +
      "\rX";
  struct Case {
    const char* what;
    std::string body;
    std::size_t parts;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"fewer parts", x, 3, "closes after 2 of its 3 parts"},
      {"more parts", x, 1, "more than one part"},
      {"more parts than several", Parts({{"a", "x"}, {"b", "y"}, {"c", "z"}}), 2, "more than 2 parts"},
      {"a broken line between parts", broken, 2, "malformed delimiter between its parts"},
      {"a plain field as the second part",
       Parts({{"a", "x"}}).substr(0, Parts({{"a", "x"}}).size() - 4) +
           "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--" + kB + "--\r\n",
       2, "not a file"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t(0), std::size_t(1)}) {
      auto got = ReadParts(c.body, c.parts, 0, piece);
      ASSERT_FALSE(got.status) << c.what << ", pieces of " << piece;
      EXPECT_NE(got.status.error().Text().find(c.error), std::string::npos)
          << c.what << ": " << got.status.error().Text();
    }
  }
}

TEST(FormDataBoundary, ReadsTheBoundaryOfAFormOnly) {
  struct Case {
    std::string type;
    std::optional<std::string> boundary;
  };
  // Seventy characters is the longest boundary accepted: the cases take this one and refuse it
  // with one more character.
  const std::string max(70, 'b');
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryabc", "----WebKitFormBoundaryabc"},
      {"Multipart/Form-Data;BOUNDARY=\"a b:c\"", "a b:c"},
      {"multipart/form-data; charset=utf-8; boundary=xyz", "xyz"},
      {"multipart/form-data; boundary=xyz; charset=utf-8", "xyz"},
      {"multipart/form-data; boundary=\"a;b\"", std::nullopt},  // ';' is not a boundary character
      {"multipart/form-data; boundary=" + max, max},
      {"multipart/form-data; boundary=" + max + "b", std::nullopt},
      {"multipart/form-data; boundary=\"ends in space \"", std::nullopt},
      {"multipart/form-data; boundary=a\rb", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=xyz", std::nullopt},
      {"text/plain;charset=UTF-8", std::nullopt},
      {"application/x-www-form-urlencoded;charset=UTF-8", std::nullopt},
      {"", std::nullopt},
  };
  // Compares optionals, so a type without a usable boundary has to give nullopt and not an empty
  // string.
  for (const auto& c : cases) EXPECT_EQ(FormDataBoundary(c.type), c.boundary) << c.type;
}

}  // namespace
}  // namespace ormelvik
