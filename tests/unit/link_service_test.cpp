// test-sanitize: thread
// The link request as the service receives it, and what the page gets back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "support/transfer_rig.hpp"

namespace ormelvik::testing {
namespace {

using namespace std::chrono_literals;

// The body laid out by hand: the documents' key and name as they must
// appear once escaped.
struct GoldenPart {
  std::string escapedKey;
  // A quote or backslash gets a backslash before it, control bytes become percent codes with
  // upper-case digits (CR is %0D, tab %09, DEL %7F), and non-ASCII letters stay as they are.
  std::string escapedName;
  std::string bytes;
};
std::string Golden(const std::string& b, const std::string& count, const std::vector<GoldenPart>& parts) {
  std::string out =
      "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"recipientCount\"\r\n" + "\r\n" + count;
  for (const auto& p : parts) {
    out += "\r\n--" + b + "\r\n" + "Content-Disposition: form-data; name=\"" + p.escapedKey +
           "\"; filename=\"" + p.escapedName + "\"\r\n" + "Content-Type: application/octet-stream\r\n" +
           "\r\n" + p.bytes;
  }
  out += "\r\n--" + b + "--\r\n";
  return out;
}

// The parts between the body's delimiters (preamble and epilogue dropped).
std::vector<std::string> SplitParts(const std::string& body, const std::string& b) {
  std::vector<std::string> parts;
  // Because next starts with the CRLF, a part comes out without the line end that precedes its
  // delimiter. A body that doesn't begin with the opening delimiter gives an empty list.
  const std::string open = "--" + b + "\r\n", next = "\r\n--" + b;
  if (!body.starts_with(open)) return parts;
  std::size_t at = open.size();
  for (;;) {
    const auto end = body.find(next, at);
    // Without a closing delimiter the parts found so far are returned, so a truncated body shows
    // up as a wrong part count.
    if (end == std::string::npos) return parts;
    parts.push_back(body.substr(at, end - at));
    at = end + next.size();
    if (body.compare(at, 2, "--") == 0) return parts;
    at += 2;  // CRLF
  }
}

// The bytes i * 131 alone would repeat every 256 positions; the i / 251 term shifts them, so a
// block that is dropped, doubled or swapped changes the content. The seed moves the starting
// value: Pattern(n, 1) begins with 7, then 138.
std::string Pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return s;
}

TEST(LinkCreate, SendsTheBodyByteForByteWithItsExactLength) {
  struct Case {
    const char* what;
    std::vector<PageFile> files;
    std::int64_t recipients;
    std::vector<GoldenPart> golden;
    std::int64_t wantLength;  // -1: only the golden layout
  };
  const std::string big = Pattern(300 * 1024 + 17, 3);
  const std::vector<Case> cases = {
      {"no document", {}, 1, {}, 190},
      {"one document", {{"file1", "a.pdf", "0123456789"}}, 1, {{"file1", "a.pdf", "0123456789"}}, 372},
      {"quote, backslash and non-ASCII names, several chunks",
       {{"file1", "devis \"final\".pdf", Pattern(1000, 1), 333},
        {"file2", "C:\\tmp\\x.txt", big},
        {"file3", "été 日本.pdf", "z", 1}},
       -3,
       {{"file1", "devis \\\"final\\\".pdf", Pattern(1000, 1)},
        {"file2", "C:\\\\tmp\\\\x.txt", big},
        {"file3", "été 日本.pdf", "z"}},
       -1},
      // A name with CR/LF may not end the part's headers and slip its tail
      // into the file's bytes.
      {"control bytes in names",
       {{"file1", "a\r\nContent-Type: text/html\r\n\r\n<b>x</b>.pdf", "0123456789"},
        {"file2", "tab\there\x7f", "abc"}},
       1,
       {{"file1", "a%0D%0AContent-Type: text/html%0D%0A%0D%0A<b>x</b>.pdf", "0123456789"},
        {"file2", "tab%09here%7F", "abc"}},
       -1},
  };
  std::set<std::string> boundaries;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkSink sink;
    TransferRig rig;
    rig.UseBaseUrl(sink.BaseUrl());
    ASSERT_TRUE(rig.upload.Init(Keys(c.files)));
    auto created = rig.StartLinkCreate(Request(c.files, c.recipients));
    PageFeeder page(rig.upload, c.files);
    page.Start();
    ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
    auto res = created.get();
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->Status, "success");

    Received got = sink.WaitReceived();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(got.contentType, m, std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
        << got.contentType;
    const std::string b = m[1];
    boundaries.insert(b);
    EXPECT_TRUE(got.readerOk);
    EXPECT_EQ(got.body, Golden(b, std::to_string(c.recipients), c.golden));
    EXPECT_EQ(got.contentLength, std::to_string(got.body.size()));
    // As a service's parser reads it: each file part has its two header
    // lines, then exactly the file's bytes.
    auto parts = SplitParts(got.body, b);
    ASSERT_EQ(parts.size(), c.files.size() + 1);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const std::string& part = parts[i + 1];
      const auto end = part.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(std::count(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(end), '\n'), 1) << part;
      EXPECT_EQ(part.substr(end + 4), c.files[i].bytes);
    }
    if (c.wantLength >= 0) {
      EXPECT_EQ(got.contentLength, std::to_string(c.wantLength));
    }
    page.Join();
    for (const auto& w : page.Writes()) EXPECT_TRUE(w);
    for (const auto& cl : page.Closes()) EXPECT_TRUE(cl);
  }
  EXPECT_EQ(boundaries.size(), cases.size()) << "each creation draws its own boundary";
}

TEST(LinkCreate, MapsTheServiceAnswer) {
  const std::string errorDto =
      R"({"status":%d,"class":"QuotaError","detail":"Trop gros","title":"Refusé"})";
  auto dto = [&](int status) {
    std::string s = errorDto;
    s.replace(s.find("%d"), 2, std::to_string(status));
    return s;
  };
  struct Case {
    int status;
    std::string body;
    std::string contentType;
    std::string wantStatus;  // "" when the call must fail
  };
  const std::vector<Case> cases = {
      {200, LinkSink::Answer{}.body, "application/json", "success"},
      {201, dto(201), "application/json", "error"},
      {401, dto(401), "application/json", "error"},
      {413, dto(413), "application/json", "error"},
      {500, "<html><body>Internal Server Error</body></html>", "text/html", ""},
      {200, "<html>not json</html>", "text/html", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    LinkSink sink;
    sink.SetAnswer({c.status, c.body, c.contentType});
    TransferRig rig;
    rig.UseBaseUrl(sink.BaseUrl());
    std::vector<PageFile> files = {{"file1", "a.pdf", "0123456789"}};
    ASSERT_TRUE(rig.upload.Init(Keys(files)));
    auto created = rig.StartLinkCreate(Request(files, 2));
    PageFeeder page(rig.upload, files);
    page.Start();
    ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
    auto res = created.get();
    // The shell hears of every end: with the link's text, or as a failure.
    const auto told = rig.shell->UploadsEnded();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], c.wantStatus == "success" ? std::optional<std::string>("Votre lien") : std::nullopt);
    if (c.wantStatus.empty()) {
      EXPECT_FALSE(res) << "decoding an answer that is not JSON must fail";
      continue;
    }
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->Status, c.wantStatus);
    if (c.wantStatus == "success") {
      ASSERT_TRUE(res->Data);
      EXPECT_FALSE(res->Error);
      EXPECT_EQ(res->Data->Url, "https://l.example/x");
      EXPECT_EQ(res->Data->Text, "Votre lien");
      EXPECT_EQ(res->Data->UserCarbon, 12.5);
      ASSERT_TRUE(res->Data->Counters);
      ASSERT_EQ(res->Data->Counters->size(), 1u);
      EXPECT_EQ((*res->Data->Counters)[0].Unit, "km");
      EXPECT_EQ(
          json::Encode(*res),
          R"({"status":"success","data":{"url":"https://l.example/x","text":"Votre lien","userCarbon":12.5,"sparedCarbon":3,"counters":[{"name":"car","value":1.5,"unit":"km"}]},"error":null})");
    } else {
      EXPECT_FALSE(res->Data);
      ASSERT_TRUE(res->Error);
      EXPECT_EQ(res->Error->Status, c.status);
      EXPECT_EQ(res->Error->Class, "QuotaError");
      EXPECT_EQ(res->Error->Detail, "Trop gros");
      EXPECT_EQ(res->Error->Title, "Refusé");
    }
  }
}

// The threads of this process by id.
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(e.path().filename());
  return ids;
}

// Many small files must not cost a thread each: the same threads carry the
// second document as the last one. Seen while each document waits for its
// second chunk, by which time its bytes are being read.
TEST(LinkCreate, CarriesEveryDocumentOnTheSameThreads) {
  LinkSink sink;
  TransferRig rig;
  rig.UseBaseUrl(sink.BaseUrl());
  std::vector<PageFile> files;
  for (int i = 1; i <= 5; ++i) {
    files.push_back({"file" + std::to_string(i), "f" + std::to_string(i) + ".bin", Pattern(2048, i), 1024});
  }
  ASSERT_TRUE(rig.upload.Init(Keys(files)));
  auto created = rig.StartLinkCreate(Request(files, 1));
  PageFeeder page(rig.upload, files);
  std::vector<std::set<std::string>> seen;  // only the page's thread touches it until Join
  page.beforeChunk = [&](std::size_t written) {
    // Chunk 2k+1 is file k+1's second one; the first file's run may still
    // be starting its other threads.
    if (written % 2 == 1 && written > 1) seen.push_back(ThreadIds());
  };
  page.Start();
  ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
  auto res = created.get();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_TRUE(sink.WaitReceived().readerOk);
  page.Join();
  ASSERT_EQ(seen.size(), files.size() - 1);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], seen[0]) << "document " << i + 2 << " ran on other threads than document 2";
  }
}

// Ways out before the request starts: the creation fails, nothing reaches
// the service, and the page's chunk writes of this transfer fail instead of
// waiting for a reader that never comes (the user looks signed in while the
// configuration is gone, say); its closes still succeed.
TEST(LinkCreate, FailsBeforeAnythingStartsAndReleasesThePage) {
  LinkSink sink;
  struct Case {
    const char* what;
    std::function<void(TransferRig&)> setUp;
    std::int64_t announced;
    std::string wantError;  // empty when any text will do
  };
  const std::vector<Case> cases = {
      {"no current session", [](TransferRig&) {}, 300 * 1024, ""},
      {"no client",
       [&](TransferRig& rig) {
         rig.UseBaseUrl(sink.BaseUrl());
         rig.clients->client = nullptr;
       },
       300 * 1024, "nil client from provider"},
      {"length cannot be computed", [&](TransferRig& rig) { rig.UseBaseUrl(sink.BaseUrl()); }, -1,
       "document file1 has a negative size"},
      {"malformed base URL", [](TransferRig& rig) { rig.UseBaseUrl("http://[not a url"); }, 300 * 1024, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TransferRig rig;
    c.setUp(rig);
    std::vector<PageFile> files = {{"file1", "a.bin", std::string(300 * 1024, 'a')},
                                   {"file2", "b.bin", "bee"}};
    ASSERT_TRUE(rig.upload.Init(Keys(files)));
    PageFeeder page(rig.upload, files);
    page.Start();
    auto res = rig.link.LinkCreate(CallOrder::Next(), Request(files, 1, {c.announced}));
    ASSERT_FALSE(res) << "status " << res->Status;
    if (!c.wantError.empty()) {
      EXPECT_EQ(res.error().Text(), c.wantError);
    }
    ASSERT_TRUE(page.EndsWithin(10s)) << "a chunk write of the page was left waiting";
    EXPECT_EQ(page.FailedWrites(), 2u);
    ASSERT_EQ(page.Closes().size(), 2u);
    for (const auto& closed : page.Closes()) EXPECT_TRUE(closed);
  }
  EXPECT_EQ(sink.Requests(), 0);
}

TEST(LinkCancel, NeedsALinkCreationAndLeavesAnEndedOneAlone) {
  LinkSink sink;
  TransferRig rig;
  auto none = rig.link.Cancel(CallOrder::Next());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no context to cancel");

  rig.UseBaseUrl(sink.BaseUrl());
  // Without documents there is no stream to register or feed, so the call can run to its end right
  // here.
  auto res = rig.link.LinkCreate(CallOrder::Next(), Request({}, 4));
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Status, "success");
  // Once a creation has existed, a cancel succeeds even though there is nothing left to stop, and
  // so does a second one.
  EXPECT_TRUE(rig.link.Cancel(CallOrder::Next()));
  EXPECT_TRUE(rig.link.Cancel(CallOrder::Next()));
  EXPECT_EQ(res->Status, "success");
  EXPECT_EQ(sink.Requests(), 1);
}

}  // namespace
}  // namespace ormelvik::testing
