// test-sanitize: thread
#include "service/upload/upload_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "controller/upload/upload_bindings.hpp"
#include "support/pipe_reading.hpp"

namespace ormelvik::service {
namespace {

using namespace std::chrono_literals;

using ormelvik::testing::ReadAll;

// The ASSERT must come first, because reading error() needs a failed Status. A failing ASSERT here
// leaves only this helper, so the calling test goes on to its next step; the text in `what` then
// tells which call it was.
void ExpectNoSuchFile(const Status& s, const char* what) {
  ASSERT_FALSE(s) << what;
  EXPECT_EQ(s.error().Text(), "file does not exist") << what;
}

// Takes one service through the states of a key: not yet registered, registered, closed, and
// dropped by a later Init. In each state without a registration, writes, closes and lookups must
// fail alike and leave the other keys as they were.
TEST(UploadService, UnregisteredKeysFailAndChangeNothing) {
  UploadService up;
  ExpectNoSuchFile(up.WriteFileChunk("file1", "a.pdf", "QUJD"), "write before Init");
  ExpectNoSuchFile(up.CloseFile("file1"), "close before Init");
  EXPECT_FALSE(up.File("file1"));

  // Two keys, so that closing file1 can be seen to leave file2 registered.
  up.Init({"file1", "file2"});
  ASSERT_TRUE(up.CloseFile("file1"));
  ExpectNoSuchFile(up.WriteFileChunk("file1", "a.pdf", "QUJD"), "write after close");
  ExpectNoSuchFile(up.CloseFile("file1"), "close after close");
  auto gone = up.File("file1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "file does not exist");
  EXPECT_TRUE(up.File("file2"));

  up.Init({"file3"});  // file2 was never closed, and is forgotten all the same
  EXPECT_FALSE(up.File("file2"));
  ExpectNoSuchFile(up.CloseFile("file2"), "close after a new Init");
  EXPECT_TRUE(up.File("file3"));

  // An empty list is a valid Init: it registers nothing and still drops file3.
  up.Init({});
  EXPECT_FALSE(up.File("file3"));
}

TEST(UploadService, AChunkWriteReturnsOnlyOnceTheReaderTookEveryByte) {
  UploadService up;
  up.Init({"file1"});
  auto r = up.File("file1");
  ASSERT_TRUE(r);

  // 1000 bytes "0123456789..." in Base64.
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('0' + i % 10);
  std::string b64;
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    b64 += kAlphabet[(v >> 18) & 63];
    b64 += kAlphabet[(v >> 12) & 63];
    b64 += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    b64 += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }

  std::atomic<bool> returned{false};
  std::thread writer([&] {
    // The file name plays no part.
    EXPECT_TRUE(up.WriteFileChunk("file1", "", b64));
    returned = true;
  });
  std::string got;
  char piece[7];
  while (got.size() < bytes.size()) {
    std::this_thread::sleep_for(got.size() % 140 == 0 ? 2ms : 0ms);
    EXPECT_FALSE(returned) << "after " << got.size() << " bytes";
    auto n = (*r)->Read(piece);
    ASSERT_TRUE(n);
    ASSERT_GT(*n, 0u);
    got.append(piece, *n);
  }
  writer.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(got, bytes);
}

TEST(UploadService, BadBase64FailsAndTheStreamTakesTheNextChunk) {
  UploadService up;
  up.Init({"file1"});
  auto r = up.File("file1");
  ASSERT_TRUE(r);
  std::thread writer([&] {
    // In turn: a group cut short, a character outside the alphabet, a good group followed by a cut
    // one, and too much padding. "QUJDRA" matters most: its first group decodes to "ABC", yet the
    // final text shows that no part of a bad chunk reaches the reader.
    for (const char* bad : {"QUJ", "QU!D", "QUJDRA", "Q==="}) {
      auto s = up.WriteFileChunk("file1", "x", bad);
      EXPECT_FALSE(s) << bad;
      if (!s) {
        EXPECT_NE(s.error().Text().find("illegal base64 data at input byte"), std::string::npos);
      }
    }
    EXPECT_TRUE(up.WriteFileChunk("file1", "x", "QUJD"));      // ABC
    EXPECT_TRUE(up.WriteFileChunk("file1", "y", "REVGRw=="));  // DEFG
    EXPECT_TRUE(up.WriteFileChunk("file1", "z", ""));
    EXPECT_TRUE(up.CloseFile("file1"));
  });
  // Reading happens here while the other thread writes, since a write that carries bytes returns
  // only once they are taken.
  auto all = ReadAll(**r, 3);
  writer.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "ABCDEFG");
}

// A single CloseFile must end the stream and remove the key, even though Init was given the key
// twice.
TEST(UploadService, ARepeatedKeyRegistersOneStream) {
  UploadService up;
  up.Init({"file1", "file1"});
  auto r = up.File("file1");
  ASSERT_TRUE(r);
  std::thread writer([&] {
    EXPECT_TRUE(up.WriteFileChunk("file1", "a", "QUJD"));
    EXPECT_TRUE(up.CloseFile("file1"));
  });
  auto all = ReadAll(**r);
  writer.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "ABC");
  EXPECT_FALSE(up.File("file1"));
}

// The reading side gives up first. The blocked write must end with the reader's own error, and the
// key must stay registered until CloseFile.
TEST(UploadService, AClosedReaderFailsPendingAndLaterWritesButKeepsTheKey) {
  UploadService up;
  up.Init({"file1"});
  auto r = up.File("file1");
  ASSERT_TRUE(r);
  // launch::async forces a thread of its own; a deferred call would make wait_for report
  // `deferred` and never start the write.
  auto pending = std::async(std::launch::async, [&] { return up.WriteFileChunk("file1", "", "QUJD"); });
  ASSERT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  (*r)->CloseWithError(Error("link request failed"));
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto first = pending.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "link request failed");
  // Runs on the test's own thread: with the reader closed, a write has to fail at once instead of
  // waiting.
  EXPECT_FALSE(up.WriteFileChunk("file1", "", "QUJD"));
  EXPECT_TRUE(up.CloseFile("file1"));
}

TEST(UploadService, ANewInitReleasesTheWritesAndReadsOfTheStreamsItDrops) {
  UploadService up;
  up.Init({"file1", "file2"});
  auto r2 = up.File("file2");
  ASSERT_TRUE(r2);
  auto pending = std::async(std::launch::async, [&] { return up.WriteFileChunk("file1", "", "QUJD"); });
  // Nobody writes to file2, so this read can only be ended by the Init below.
  auto reading = std::async(std::launch::async, [&] { return ReadAll(**r2); });
  ASSERT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  up.Init({"file1"});
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(pending.get());
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  // ReadAll must fail here. A plain end of data would make a dropped upload look like a complete
  // one.
  EXPECT_FALSE(reading.get());
  // The new stream under the same key is a fresh one.
  auto r1 = up.File("file1");
  ASSERT_TRUE(r1);
  std::thread writer([&] {
    EXPECT_TRUE(up.WriteFileChunk("file1", "", "QUJD"));
    EXPECT_TRUE(up.CloseFile("file1"));
  });
  auto all = ReadAll(**r1);
  writer.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "ABC");
}

// A write that kept the registry locked while it waited would block File, and then no reader could
// ever be fetched to release it.
TEST(UploadService, ABlockedWriteDoesNotHoldTheRegistry) {
  UploadService up;
  up.Init({"file1", "file2"});
  auto pending = std::async(std::launch::async, [&] { return up.WriteFileChunk("file1", "", "QUJD"); });
  ASSERT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  // The reader that the write waits for must be reachable meanwhile, and so
  // must every other call.
  auto lookups = std::async(std::launch::async, [&] {
    auto r = up.File("file1");
    EXPECT_TRUE(up.CloseFile("file2"));
    return r;
  });
  ASSERT_EQ(lookups.wait_for(10s), std::future_status::ready);
  auto r = lookups.get();
  ASSERT_TRUE(r);
  char buf[8];
  // One read takes all three bytes, as the buffer has room for eight. The text is built with *n
  // because buf is not null-terminated.
  auto n = (*r)->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "ABC");
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(pending.get());
}

// The reader comes from the service itself while the writes go through the bindings, so arriving
// bytes show that both use the same registry. Failures must pass through too, with their text
// unchanged.
TEST(UploadBindings, ForwardToTheService) {
  auto service = std::make_shared<UploadService>();
  controller::UploadBindings b(service);
  EXPECT_TRUE(b.Init({"file1"}));
  auto r = service->File("file1");
  ASSERT_TRUE(r);
  std::thread writer([&] {
    EXPECT_TRUE(b.WriteFileChunk("file1", "a.pdf", "QUJD"));
    EXPECT_FALSE(b.WriteFileChunk("file1", "a.pdf", "QUJ"));
    EXPECT_TRUE(b.CloseFile("file1"));
  });
  auto all = ReadAll(**r);
  writer.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "ABC");
  auto s = b.CloseFile("file1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "file does not exist");
}

}  // namespace
}  // namespace ormelvik::service
