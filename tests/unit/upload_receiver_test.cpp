// test-needs: app
// Files that the page posts whole to the page scheme, in the real GTK
// window and web view: files picked in the page reach their upload streams
// byte for byte; every request that is not such a body is refused before
// its body is asked for (a Blob body would crash this WebKit if it were);
// a reader that goes, a file that changed and a closed window each end the
// read at once and let go of the file.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/bridge/bridge_dispatcher.hpp"
#include "core/embedded_files.hpp"
#include "core/try.hpp"
#include "service/upload/upload_service.hpp"
#include "shell/app_window.hpp"
#include "shell/files/upload_receiver.hpp"
#include "support/leak_checks.hpp"
#include "support/pipe_reading.hpp"
#include "support/temp_dir.hpp"
#include "support/view_driver.hpp"

namespace ormelvik {
namespace {

using ormelvik::testing::ThreadsNamed;

using namespace std::chrono_literals;
using testing::ReadAll;
using testing::ReadSome;
using testing::RunInPage;

const EmbeddedFile kPage[] = {
    {"index.html",
     "<!doctype html><html><head><meta charset=utf-8><title>t</title></head>"
     "<body><input id=pick type=file multiple></body></html>"},
};

// How many descriptors of this process have `path` open.
int OpenDescriptors(const std::filesystem::path& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && target == path) ++n;
  }
  return n;
}

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) ^ (i >> 11));
  return s;
}

// Posts the picked file `index` whole (in a form, as the page does) and
// answers [status, text]; the script helpers live on window.t.
const char* kHelpers = R"(
  window.t = {
    post: async (address, init) => {
      try {
        const r = await fetch(address, init);
        return [r.status, await r.text()];
      } catch (e) { return ['rejected', String(e)]; }
    },
    form: (v, name) => { const f = new FormData(); if (name) f.append('file', v, name); else f.append('file', v); return f; },
    file: (i) => document.getElementById('pick').files[i],
    // Posts the picked files `indices` in one form; answers [status, text,
    // the file the answer names].
    postAll: async (address, indices) => {
      const f = new FormData();
      for (const i of indices) f.append('file', t.file(i));
      try {
        const r = await fetch(address, {method: 'POST', body: f});
        return [r.status, await r.text(), r.headers.get('Upload-File')];
      } catch (e) { return ['rejected', String(e)]; }
    },
  };
  return true;)";

class UploadReceiverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shell::InitToolkit("eu.ormelvik.Ormelvik", "ormel.vik"); }

  void SetUp() override {
    auto bridge = std::make_shared<BridgeDispatcher>();
    bridge->BindFunction("test.Echo.Text", [](std::string s) -> Result<std::string> { return s; });
    window_ = std::make_unique<shell::AppWindow>(
        shell::WindowSettings{"ormel.vik", 400, 700, {}, EmbeddedTree(kPage), uploads_, nullptr}, bridge);
    g_signal_connect(
        window_->View(), "run-file-chooser",
        G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) -> gboolean {
          auto& paths = static_cast<UploadReceiverTest*>(self)->picked_;
          std::vector<const gchar*> names;
          for (const auto& p : paths) names.push_back(p.c_str());
          names.push_back(nullptr);
          webkit_file_chooser_request_select_files(request, names.data());
          return TRUE;
        }),
        this);
    window_->Show();
    ASSERT_TRUE(testing::WaitForBridge(window_->View()));
    ASSERT_TRUE(Run(kHelpers));
  }

  void TearDown() override { window_.reset(); }

  Result<nlohmann::json> Run(const std::string& body) {
    auto r = RunInPage(window_->View(), body, 120s);
    ORMELVIK_TRY(r);
    return nlohmann::json::parse(*r);
  }

  // Writes the files and picks them in the page, as a user would.
  std::vector<std::filesystem::path> Pick(const std::vector<std::pair<std::string, std::string>>& files) {
    picked_.clear();
    std::vector<std::filesystem::path> paths;
    for (const auto& [name, bytes] : files) {
      paths.push_back(dir_.path() / name);
      std::ofstream(paths.back(), std::ios::binary) << bytes;
      picked_.push_back(paths.back().string());
    }
    auto r = Run(R"(
      const input = document.getElementById('pick');
      input.value = '';
      const changed = new Promise((r) => input.addEventListener('change', r, {once: true}));
      input.click();
      await changed;
      return [...input.files].map((f) => [f.name, f.size]);)");
    EXPECT_TRUE(r) << r.error().Text();
    if (r) {
      EXPECT_EQ(r->size(), files.size());
    }
    return paths;
  }

  // The upload address of picked file `index` under `key`.
  std::string Address(const std::string& transfer, const std::string& key, int index) {
    return "'/upload/" + transfer + "/" + key + "?size=' + t.file(" + std::to_string(index) + ").size";
  }
  std::string PostWhole(const std::string& address, int index) {
    return "return await t.post(" + address + ", {method: 'POST', body: t.form(t.file(" +
           std::to_string(index) + "))});";
  }

  testing::TempDir dir_;
  std::vector<std::string> picked_;
  std::shared_ptr<service::UploadService> uploads_ = std::make_shared<service::UploadService>();
  std::unique_ptr<shell::AppWindow> window_;
};

// The link request's side of a stream: reads it to its end in pieces, with
// a pause after each as a slow network would.
std::future<Result<std::string>> ReadStream(service::UploadService& uploads, const std::string& key,
                                            std::chrono::milliseconds pause = 0ms) {
  auto r = uploads.File(key);
  return std::async(std::launch::async, [r, pause]() -> Result<std::string> {
    ORMELVIK_TRY(r);
    std::string all;
    for (;;) {
      auto piece = ReadSome(**r, 256 * 1024);
      ORMELVIK_TRY(piece);
      if (piece->empty()) return all;
      all += *piece;
      std::this_thread::sleep_for(pause);
    }
  });
}

TEST_F(UploadReceiverTest, PickedFilesReachTheirStreamsByteForByte) {
  const std::string big = Bytes(9 * 1024 * 1024 + 333, 1);
  const std::string small = "bonjour";
  auto paths = Pick({{"gros fichier é.bin", big}, {"petit.txt", small}, {"vide", ""}});
  const std::string transfer = uploads_->Init({"file1", "file2", "file3"});
  std::vector<std::future<Result<std::string>>> streams;
  streams.push_back(ReadStream(*uploads_, "file1", 2ms));
  streams.push_back(ReadStream(*uploads_, "file2"));
  streams.push_back(ReadStream(*uploads_, "file3"));
  // One after the other, as the page sends them.
  auto answers =
      Run("const out = [];"
          "for (const [key, i] of [['file1', 0], ['file2', 1], ['file3', 2]])"
          "  out.push(await t.post('/upload/" +
          transfer +
          "/' + key + '?size=' + t.file(i).size, {method: 'POST', body: t.form(t.file(i))}));"
          "return out;");
  ASSERT_TRUE(answers) << answers.error().Text();
  EXPECT_EQ(*answers, nlohmann::json::parse(R"([[200,"sent"],[200,"sent"],[200,"sent"]])"));
  std::vector<std::string> want = {big, small, ""};
  for (std::size_t i = 0; i < streams.size(); ++i) {
    ASSERT_EQ(streams[i].wait_for(30s), std::future_status::ready);
    auto got = streams[i].get();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_TRUE(*got == want[i]) << "file" << i + 1 << " differs: " << got->size() << " bytes";
  }
  // Each body ended its stream and let go of the file.
  EXPECT_FALSE(uploads_->File("file1"));
  for (const auto& p : paths) EXPECT_EQ(OpenDescriptors(p), 0) << p << " is still open";
}

// Every one of these is refused before its body is asked for: some of the
// bodies (a Blob, a file made in script, a file posted bare) would take the
// process down if it were. Nothing of the transfer is touched: the file
// then goes through whole, and the bridge still answers.
TEST_F(UploadReceiverTest, RefusesAnythingButAWholeFileForAnOpenFileOfTheTransfer) {
  Pick({{"a.txt", "abc"}});
  const std::string old = uploads_->Init({"file1"});
  const std::string transfer = uploads_->Init({"file1"});
  const std::string to = "'/upload/" + transfer + "/file1?size=3'";
  struct Case {
    const char* what;
    std::string script;  // answers [status, text]
    nlohmann::json want;
  };
  const std::vector<Case> cases = {
      {"GET", "return await t.post(" + to + ");", {405, "upload bodies are sent with POST"}},
      {"PUT",
       "return await t.post(" + to + ", {method: 'PUT', body: t.form(t.file(0))});",
       {405, "upload bodies are sent with POST"}},
      {"a Blob",
       "return await t.post(" + to + ", {method: 'POST', body: new Blob(['abc'])});",
       {415, "an upload body is a multipart/form-data form"}},
      {"a typed Blob",
       "return await t.post(" + to + ", {method: 'POST', body: new Blob(['abc'], {type: 'text/plain'})});",
       {415, "an upload body is a multipart/form-data form"}},
      {"a slice",
       "return await t.post(" + to + ", {method: 'POST', body: t.file(0).slice(0, 2)});",
       {415, "an upload body is a multipart/form-data form"}},
      {"the file bare",
       "return await t.post(" + to + ", {method: 'POST', body: t.file(0)});",
       {415, "an upload body is a multipart/form-data form"}},
      {"a text",
       "return await t.post(" + to + ", {method: 'POST', body: 'abc'});",
       {415, "an upload body is a multipart/form-data form"}},
      {"URL parameters",
       "return await t.post(" + to + ", {method: 'POST', body: new URLSearchParams('a=b')});",
       {415, "an upload body is a multipart/form-data form"}},
      {"no body",
       "return await t.post(" + to + ", {method: 'POST'});",
       {415, "an upload body is a multipart/form-data form"}},
      {"a form type without a body",
       "return await t.post(" + to +
           ", {method: 'POST', headers: {'Content-Type': 'multipart/form-data; boundary=xyz'}});",
       {400, "the upload request has no body"}},
      {"a former transfer",
       "return await t.post('/upload/" + old +
           "/file1?size=3', {method: 'POST', body: t.form(new Blob(['abc']), 'x')});",
       {409, "upload body for a transfer that is not the current one"}},
      {"an unannounced file",
       "return await t.post('/upload/" + transfer +
           "/file2?size=3', {method: 'POST', body: t.form(t.file(0).slice(1), 'x')});",
       {409, "upload body for a file that was not announced: file2"}},
      {"no size",
       "return await t.post('/upload/" + transfer +
           "/file1', {method: 'POST', body: t.form(new File(['x'], 'x'))});",
       {404, "no such upload address"}},
      {"a bad size",
       "return await t.post('/upload/" + transfer +
           "/file1?size=-3', {method: 'POST', body: t.form(t.file(0))});",
       {404, "no such upload address"}},
      {"no key",
       "return await t.post('/upload/" + transfer + "?size=3', {method: 'POST', body: t.form(t.file(0))});",
       {404, "no such upload address"}},
      {"a longer address",
       "return await t.post('/upload/" + transfer +
           "/file1/x?size=3', {method: 'POST', body: t.form(t.file(0))});",
       {404, "no such upload address"}},
      {"a key twice",
       "return await t.post('/upload/" + transfer +
           "/file1,file1?size=3,3', {method: 'POST', body: t.form(t.file(0))});",
       {404, "no such upload address"}},
      {"more keys than sizes",
       "return await t.post('/upload/" + transfer +
           "/file1,file2?size=3', {method: 'POST', body: t.form(t.file(0))});",
       {404, "no such upload address"}},
      {"an empty key",
       "return await t.post('/upload/" + transfer +
           "/file1,?size=3,3', {method: 'POST', body: t.form(t.file(0))});",
       {404, "no such upload address"}},
      // Its first file was taken, and is given back: it goes whole below.
      {"an unannounced file after an open one",
       "return await t.post('/upload/" + transfer +
           "/file1,file2?size=3,3', {method: 'POST', body: t.form(new Blob(['abc']), 'x')});",
       {409, "upload body for a file that was not announced: file2"}},
  };
  for (const auto& c : cases) {
    auto got = Run(c.script);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.what;
  }
  auto echo = Run("return await backend.test.Echo.Text('toujours là');");
  ASSERT_TRUE(echo) << echo.error().Text();
  EXPECT_EQ(*echo, "toujours là");
  auto stream = ReadStream(*uploads_, "file1");
  auto sent = Run(PostWhole(Address(transfer, "file1", 0), 0));
  ASSERT_TRUE(sent) << sent.error().Text();
  EXPECT_EQ(*sent, nlohmann::json::parse(R"([200,"sent"])"));
  ASSERT_EQ(stream.wait_for(10s), std::future_status::ready);
  auto got = stream.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "abc");
  // Its one body came: a second is refused, and leaves no trace either.
  auto again = Run(PostWhole(Address(transfer, "file1", 0), 0));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, nlohmann::json::parse(R"([409,"second upload body for file1"])"));
}

// The link request went (cancelled, failed, or a new transfer took over):
// its reader closes the stream, and the read of the body stops at once,
// lets go of the file, and answers the page with the reason.
TEST_F(UploadReceiverTest, StopsReadingAtOnceWhenTheStreamsReaderGoes) {
  auto paths = Pick({{"film.mp4", Bytes(64 * 1024 * 1024, 2)}});
  const std::string transfer = uploads_->Init({"file1"});
  auto reader = uploads_->File("file1");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(Run(
      "window.answer = null; t.post(" + Address(transfer, "file1", 0) +
      ", {method: 'POST', body: t.form(t.file(0))}).then((a) => { window.answer = a; }); return true;"));
  // The body is being read: the file is open, and its first bytes came.
  auto first = std::async(std::launch::async, [&] { return ReadSome(**reader, 1024); });
  ASSERT_TRUE(testing::PumpUntil([&] { return first.wait_for(0s) == std::future_status::ready; }, 30s));
  ASSERT_TRUE(first.get());
  EXPECT_EQ(OpenDescriptors(paths[0]), 1);
  (*reader)->CloseWithError(Error("context canceled"));
  auto stopped = std::chrono::steady_clock::now();
  nlohmann::json answer;
  ASSERT_TRUE(testing::PumpUntil(
      [&] {
        auto a = RunInPage(window_->View(), "return window.answer;", 5s);
        if (a && *a != "null") answer = nlohmann::json::parse(*a);
        return !answer.is_null();
      },
      10s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  EXPECT_EQ(answer, nlohmann::json::parse(R"([500,"context canceled"])"));
  EXPECT_EQ(OpenDescriptors(paths[0]), 0) << "the file is still open";
  EXPECT_FALSE(uploads_->File("file1")) << "the stream was not ended";
}

// The web view hands over whatever the file holds when the body is read: a
// file cut short or removed after it was picked arrives short (a removed one
// empty). The page is told that the file is the reason (422), so that it
// names the file to the user.
TEST_F(UploadReceiverTest, AFileThatChangedAfterItWasPickedEndsItsStreamWithItsName) {
  const struct {
    const char* what;
    void (*change)(const std::filesystem::path&);
    const char* came;
  } cases[] = {
      {"cut short", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 1000); }, "1000"},
      {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto paths = Pick({{"rapport.pdf", Bytes(200000, 3)}});
    c.change(paths[0]);
    const std::string transfer = uploads_->Init({"file1"});
    auto stream = ReadStream(*uploads_, "file1");
    auto answer = Run(PostWhole(Address(transfer, "file1", 0), 0));
    ASSERT_TRUE(answer) << answer.error().Text();
    const std::string why =
        std::string("file \"rapport.pdf\" changed or disappeared while it was being sent: ") + c.came +
        " of its 200000 bytes came";
    EXPECT_EQ(*answer, nlohmann::json::array({422, why}));
    ASSERT_EQ(stream.wait_for(10s), std::future_status::ready);
    auto got = stream.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), why);
  }
}

// Several picked files in one form: each reaches its stream, which ends with
// its part; a file cut short or removed after it was picked is named to
// the page (422, and the answer's header names its key), and its stream and
// those after it end with the error, while the ones before it went whole.
TEST_F(UploadReceiverTest, AFormOfSeveralFilesFeedsEachStreamAndNamesTheOneThatChanged) {
  const std::string a = Bytes(3 * 1024 * 1024 + 11, 5), b = Bytes(200000, 6), c = "fin";
  const std::string bWhy = "file \"b.pdf\" changed or disappeared while it was being sent: ";
  const std::string cWhy = "file \"c.txt\" changed or disappeared while it was being sent: ";
  const struct Case {
    const char* what;
    int changed;  // index of the file changed after the pick, or -1
    void (*change)(const std::filesystem::path&);
    nlohmann::json answer;
    std::vector<std::string> errors;  // how each stream ended ("" clean)
  } cases[] = {
      {"none changed", -1, nullptr, {200, "sent", nullptr}, {"", "", ""}},
      {"the second cut short",
       1,
       [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 1000); },
       {422, bWhy + "1000 of its 200000 bytes came", "file2"},
       {"", bWhy + "1000 of its 200000 bytes came", bWhy + "1000 of its 200000 bytes came"}},
      {"the last removed",
       2,
       [](const std::filesystem::path& p) { std::filesystem::remove(p); },
       {422, cWhy + "0 of its 3 bytes came", "file3"},
       {"", "", cWhy + "0 of its 3 bytes came"}},
  };
  const std::vector<std::string> want = {a, b, c};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto paths = Pick({{"a.bin", a}, {"b.pdf", b}, {"c.txt", c}});
    if (k.change) k.change(paths[static_cast<std::size_t>(k.changed)]);
    const std::string transfer = uploads_->Init({"file1", "file2", "file3"});
    // Taken up front: a failed stream is forgotten at once.
    std::vector<std::shared_ptr<PipeReader>> readers;
    for (const char* key : {"file1", "file2", "file3"}) readers.push_back(*uploads_->File(key));
    // Read in turn, as the link request does.
    auto streams = std::async(std::launch::async, [&readers] {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& r : readers) {
        auto all = ReadAll(*r, 64 * 1024);
        out.emplace_back(all ? *all : "", all ? "" : all.error().Text());
      }
      return out;
    });
    auto answer =
        Run("return await t.postAll('/upload/" + transfer +
            "/file1,file2,file3?size=' + [0, 1, 2].map((i) => t.file(i).size).join(','), [0, 1, 2]);");
    const bool ended = streams.wait_for(30s) == std::future_status::ready;
    // A stream that never ends would hold the reading thread: end them all.
    if (!ended) {
      for (const auto& r : readers) r->CloseWithError(Error("never ended"));
    }
    ASSERT_TRUE(ended) << "a stream never ended";
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(*answer, k.answer);
    auto got = streams.get();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].second, k.errors[i]) << "file" << i + 1;
      if (k.errors[i].empty()) {
        EXPECT_TRUE(got[i].first == want[i])
            << "file" << i + 1 << " differs: " << got[i].first.size() << " bytes";
      }
    }
    for (const auto& p : paths) EXPECT_EQ(OpenDescriptors(p), 0) << p << " is still open";
    for (const char* key : {"file1", "file2", "file3"}) EXPECT_FALSE(uploads_->File(key)) << key;
  }
}

// The link request went while the first file of a form was read: the read
// stops at once, every file of the form is let go and every stream ended,
// and the page hears why and which file it stopped at.
TEST_F(UploadReceiverTest, AReaderThatGoesEndsEveryFileOfTheForm) {
  auto paths = Pick({{"film.mp4", Bytes(64 * 1024 * 1024, 2)}, {"b.bin", Bytes(5000, 3)}, {"c.bin", "c"}});
  const std::string transfer = uploads_->Init({"file1", "file2", "file3"});
  std::vector<std::shared_ptr<PipeReader>> readers;
  for (const char* key : {"file1", "file2", "file3"}) readers.push_back(*uploads_->File(key));
  ASSERT_TRUE(Run("window.answer = null; t.postAll('/upload/" + transfer +
                  "/file1,file2,file3?size=' + [0, 1, 2].map((i) => t.file(i).size).join(','), [0, 1, 2])"
                  ".then((a) => { window.answer = a; }); return true;"));
  auto first = std::async(std::launch::async, [&] { return ReadSome(*readers[0], 1024); });
  const bool came =
      testing::PumpUntil([&] { return first.wait_for(0s) == std::future_status::ready; }, 30s);
  readers[0]->CloseWithError(Error("context canceled"));
  ASSERT_TRUE(came) << "no byte of the first file came";
  ASSERT_TRUE(first.get());
  nlohmann::json answer;
  ASSERT_TRUE(testing::PumpUntil(
      [&] {
        auto a = RunInPage(window_->View(), "return window.answer;", 5s);
        if (a && *a != "null") answer = nlohmann::json::parse(*a);
        return !answer.is_null();
      },
      10s));
  EXPECT_EQ(answer, nlohmann::json::parse(R"([500,"context canceled","file1"])"));
  for (const auto& p : paths) EXPECT_EQ(OpenDescriptors(p), 0) << p << " is still open";
  for (std::size_t i = 1; i < readers.size(); ++i) {
    auto rest = ReadAll(*readers[i]);
    ASSERT_FALSE(rest) << "file" << i + 1 << " ended as if it had been sent";
    EXPECT_EQ(rest.error().Text(), "context canceled");
  }
  for (const char* key : {"file1", "file2", "file3"}) EXPECT_FALSE(uploads_->File(key)) << key;
}

// The window goes while a body waits for a reader that never comes: the
// read ends, the file is let go and its stream fails.
TEST_F(UploadReceiverTest, ClosingTheWindowEndsAReadInProgress) {
  auto paths = Pick({{"long.bin", Bytes(32 * 1024 * 1024, 4)}});
  const std::string transfer = uploads_->Init({"file1"});
  auto reader = uploads_->File("file1");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(Run("t.post(" + Address(transfer, "file1", 0) +
                  ", {method: 'POST', body: t.form(t.file(0))}); return true;"));
  ASSERT_TRUE(testing::PumpUntil([&] { return OpenDescriptors(paths[0]) == 1; }, 30s));
  ASSERT_EQ(ThreadsNamed(shell::kUploadReaderThreadName), 1);
  window_.reset();
  EXPECT_EQ(ThreadsNamed(shell::kUploadReaderThreadName), 0) << "the body's thread outlived the window";
  auto ended = std::async(std::launch::async, [&] { return ReadAll(**reader); });
  ASSERT_TRUE(testing::PumpUntil([&] { return ended.wait_for(0s) == std::future_status::ready; }, 10s))
      << "the read went on after the window closed";
  // The reading end was closed too (that is what releases a write waiting
  // for it): the reader sees a closed pipe.
  EXPECT_FALSE(ended.get()) << "the stream ended as if the file had been sent";
  ASSERT_TRUE(testing::PumpUntil([&] { return OpenDescriptors(paths[0]) == 0; }, 10s))
      << "the file is still open";
  // Answers queued for the gone view must not take the process down.
  testing::PumpUntil([] { return false; }, 300ms);
}

}  // namespace
}  // namespace ormelvik
