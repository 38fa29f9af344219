// test-needs: app
// The bridge in the real GTK window and web view (on the test session's
// virtual display): the page's calls, their replies, events, the page
// scheme, and the refusal of any other document.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/bridge/bridge_dispatcher.hpp"
#include "core/embedded_files.hpp"
#include "core/try.hpp"
#include "shell/app_window.hpp"
#include "support/view_driver.hpp"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;
using testing::RunInPage;

// The page lives in a subfolder, as a build output would: the shell serves
// the folder that holds index.html as the root.
const EmbeddedFile kPage[] = {
    {"site/index.html",
     "<!doctype html><html><head><meta charset=utf-8><title>t</title>"
     "<link rel=stylesheet href=style.css></head><body>page</body></html>"},
    {"site/style.css", "body { color: #123456; }"},
    {"site/data/info.json", "{\"a\":1}"},
    // Tries, as the page loads (no user gesture), every way script has of
    // reading the clipboard.
    {"site/paste.html",
     "<!doctype html><html><head><meta charset=utf-8><title>paste</title>"
     "<script src=paste.js></script></head><body><textarea id=t></textarea></body></html>"},
    {"site/paste.js",
     "window.pasteAttempts = new Promise((resolve) => addEventListener('load', async () => {"
     "  const area = document.getElementById('t');"
     "  let event = '';"
     "  document.addEventListener('paste', (e) => { event = e.clipboardData ? e.clipboardData.getData('text/plain') : ''; });"
     "  area.focus();"
     "  let command;"
     "  try { command = String(document.execCommand('paste')); } catch (e) { command = 'threw'; }"
     "  let read;"
     "  try {"
     "    read = await Promise.race([navigator.clipboard.readText().then((t) => 'read ' + t),"
     "                               new Promise((r) => setTimeout(() => r('still waiting'), 3000))]);"
     "  } catch (e) { read = 'refused'; }"
     "  resolve({command, area: area.value, event, read});"
     "}));"},
    {"elsewhere.txt", "outside the root"},
};

// Deterministic text of `n` bytes for round `seed`, reproducible in the page:
// a run of printable ASCII, with multi-byte and escaped characters mixed in.
std::string Pattern(std::int64_t n, std::int64_t seed) {
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; static_cast<std::int64_t>(out.size()) < n; ++i)
    out += static_cast<char>('a' + (i * 7 + seed) % 26);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Lets one call wait until another call opens it: proves that calls run
// side by side and that the main loop keeps serving while one blocks.
class Gate {
 public:
  Result<std::string> Wait() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 20s, [this] { return open_; })) return Fail("never opened");
    return std::string("passed");
  }
  Status Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
    return Ok();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class PageBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shell::InitToolkit("eu.ormelvik.Ormelvik", "ormel.vik"); }

  void SetUp() override {
    auto bridge = std::make_shared<BridgeDispatcher>();
    bridge->BindFunction("test.Echo.Text", [](std::string s) -> Result<std::string> { return s; });
    bridge->BindFunction("test.Echo.Big", [](std::int64_t n, std::int64_t seed) -> Result<std::string> {
      return Pattern(n, seed);
    });
    bridge->BindFunction("test.Echo.Fail", [](std::string text) -> Status { return Fail(text); });
    bridge->BindFunction("test.Echo.Nothing", []() -> Result<std::shared_ptr<std::string>> {
      return std::shared_ptr<std::string>();
    });
    bridge->BindFunction(
        "test.Events.Send", [this](std::string name, std::int64_t count, std::int64_t bytes) -> Status {
          // From this call's own thread, as a back-end task would.
          for (std::int64_t i = 0; i < count; ++i)
            shell_->EmitEvent(name, nlohmann::json({{"i", i}, {"text", Pattern(bytes, i)}}).dump());
          return Ok();
        });
    bridge->BindFunction("test.Record.Touch", [this]() -> Status {
      ++touched_;
      return Ok();
    });
    bridge->BindFunction("test.Order.Place", [](CallOrder order, std::int64_t) -> Result<std::int64_t> {
      return static_cast<std::int64_t>(order.seq);
    });
    window_ = std::make_unique<shell::AppWindow>(
        shell::WindowSettings{"ormel.vik", 400, 700, {}, EmbeddedTree(kPage), nullptr, nullptr}, bridge);
    shell_ = window_->ShellHandle();
    // Bound once the window exists, as the program binds its objects with
    // the window's handle: the page must still find them.
    bridge->Bind("test.Gate.Wait", gate_, &Gate::Wait);
    bridge->Bind("test.Gate.Open", gate_, &Gate::Open);
    window_->Show();
    ASSERT_TRUE(testing::WaitForBridge(window_->View()));
  }

  void TearDown() override { window_.reset(); }

  Result<nlohmann::json> Run(const std::string& body) {
    auto r = RunInPage(window_->View(), body, 120s);
    ORMELVIK_TRY(r);
    return nlohmann::json::parse(*r);
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::atomic<int> touched_ = 0;  // calls of test.Record.Touch
  std::unique_ptr<shell::AppWindow> window_;
  std::shared_ptr<Shell> shell_;
};

// Replies far above the few KB at which a reply value built outside the
// message's own script context crashed this WebKit; many times over, so a
// reference leak or a crash shows.
TEST_F(PageBridgeTest, LargeRepliesArriveWholeManyTimesOver) {
  auto r = Run(R"(
    const pattern = (n, seed) => {
      let s = '';
      for (let i = 0; s.length < n; ++i) s += String.fromCharCode(97 + (i * 7 + seed) % 26);
      return s.substring(0, n);
    };
    const sizes = [4095, 4097, 65536, 300 * 1024, 700 * 1024];
    let bad = [], bytes = 0;
    for (let round = 0; round < 12; ++round) {
      const calls = sizes.map((n, k) => backend.test.Echo.Big(n, round + k).then((s) => {
        bytes += s.length;
        if (s !== pattern(n, round + k)) bad.push([round, n, s.length]);
      }));
      await Promise.all(calls);
    }
    return {bad, bytes};)");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["bad"], nlohmann::json::array());
  EXPECT_EQ((*r)["bytes"], 12 * (4095 + 4097 + 65536 + 300 * 1024 + 700 * 1024));
}

TEST_F(PageBridgeTest, TextsCrossBothWaysUnchanged) {
  auto r = Run(R"(
    const texts = ['', 'é à ç — 文字 🙂', '<script>&amp;</script>', 'a\u2028b\u2029c', 'quote " back \\ slash',
                   'x'.repeat(200000) + '€'];
    const back = [];
    for (const t of texts) back.push((await backend.test.Echo.Text(t)) === t);
    return back;)");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, nlohmann::json::parse("[true,true,true,true,true,true]"));
}

TEST_F(PageBridgeTest, FailuresRejectWithThePlainErrorText) {
  auto r = Run(R"(
    const outcome = async (p) => { try { return ['resolved', await p]; } catch (e) { return [typeof e, e]; } };
    const post = (body) => fetch('/bridge', {method: 'POST', body}).then((answer) => answer.text());
    const raw = (path, args) => post(JSON.stringify([path, args]));
    return [
      await outcome(backend.test.Echo.Fail('no context to cancel')),
      await outcome(backend.test.Echo.Text()),
      await outcome(backend.test.Echo.Text(12)),
      await outcome(backend.test.Echo.Nothing()),
      await outcome(raw('test.Echo.Missing', [])),
      await outcome(post('{"path":1}')),
      await outcome(post('42')),
      await outcome(raw('runtime.Nothing', ['x'])),
      await outcome(raw('runtime.ClipboardSetText', [1])),
    ];)");
  ASSERT_TRUE(r) << r.error().Text();
  const auto& got = *r;
  EXPECT_EQ(got[0], nlohmann::json::parse(R"(["string","no context to cancel"])"));
  EXPECT_EQ(got[1], nlohmann::json::parse(R"(["string","test.Echo.Text takes 1 argument, got 0"])"));
  EXPECT_EQ(got[2][0], "string");
  EXPECT_TRUE(got[2][1].get<std::string>().starts_with("argument 1 of test.Echo.Text: ")) << got[2];
  EXPECT_EQ(got[3], nlohmann::json::parse(R"(["resolved",null])"));
  // Below window.backend the wire is ours: the raw reply carries its tag.
  EXPECT_EQ(got[4], nlohmann::json::parse(R"(["resolved","eno bound method test.Echo.Missing"])"));
  EXPECT_EQ(got[5], nlohmann::json::parse(R"(["resolved","emalformed bridge call"])"));
  EXPECT_EQ(got[6], nlohmann::json::parse(R"(["resolved","emalformed bridge call"])"));
  // The runtime's operations are the shell's own: nothing else answers there.
  EXPECT_EQ(got[7], nlohmann::json::parse(R"(["resolved","eno bound method runtime.Nothing"])"));
  EXPECT_EQ(got[8],
            nlohmann::json::parse(R"(["resolved","eruntime.ClipboardSetText takes 1 text argument"])"));
}

TEST_F(PageBridgeTest, ACallThatBlocksLeavesOtherCallsAndTheWindowServed) {
  auto r = Run(R"(
    const waiting = backend.test.Gate.Wait();
    const echoed = await backend.test.Echo.Text('meanwhile');
    await backend.test.Gate.Open();
    return [echoed, await waiting];)");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, nlohmann::json::parse(R"(["meanwhile","passed"])"));
}

// The document that made a call goes (a reload) before the call answers:
// the answer finds its request stopped, and the next document's calls are
// served.
TEST_F(PageBridgeTest, AnAnswerAfterItsDocumentWentIsDropped) {
  auto started = Run(R"(
    window.waiting = backend.test.Gate.Wait();
    return true;)");
  ASSERT_TRUE(started) << started.error().Text();
  WebKitWebView* view = window_->View();
  ASSERT_TRUE(testing::LoadAndWait(view, "ormelvik://app/"));
  ASSERT_TRUE(testing::WaitForBridge(view));
  ASSERT_TRUE(gate_->Open());
  auto after = Run("return await backend.test.Echo.Text('after the reload');");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(*after, "after the reload");
}

// Each document reads the events from its start: after a reload the new
// one hears them, and the answer that the old one read is let go.
TEST_F(PageBridgeTest, EventsReachTheDocumentThatIsShownNow) {
  WebKitWebView* view = window_->View();
  for (int load = 0; load < 3; ++load) {
    ASSERT_TRUE(testing::LoadAndWait(view, "ormelvik://app/"));
    ASSERT_TRUE(testing::WaitForBridge(view));
    auto r = Run(R"(
      const got = [];
      backend.runtime.EventsOn('after', (p) => got.push(p.i));
      await backend.test.Events.Send('after', 3, 10);
      for (let i = 0; i < 200 && got.length < 3; ++i) await new Promise((res) => setTimeout(res, 20));
      const refused = [];
      for (const init of [{method: 'POST', body: 'x'}, {method: 'PUT', body: 'x'}]) {
        const answer = await fetch('/events', init);
        refused.push(answer.status);
      }
      refused.push((await fetch('/events?again')).status);
      return {got, refused};)");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)["got"], nlohmann::json::parse("[0,1,2]")) << "load " << load;
    EXPECT_EQ((*r)["refused"], nlohmann::json::parse("[405,405,404]"));
  }
}

// A method that asks for it gets its call's place in the order in which the
// page made its calls, through the real page scheme (a cancel made
// after an operation must know it came after); the page passes nothing.
TEST_F(PageBridgeTest, MethodsSeeTheOrderInWhichThePageMadeItsCalls) {
  auto r = Run(R"(
    const calls = [];
    for (let i = 0; i < 40; ++i) calls.push(backend.test.Order.Place(i));
    return await Promise.all(calls);)");
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->size(), 40u);
  for (std::size_t i = 1; i < r->size(); ++i) EXPECT_LT((*r)[i - 1], (*r)[i]) << "call " << i;
}

TEST_F(PageBridgeTest, LargeEventsReachEveryListenerInOrder) {
  constexpr int kCount = 40;
  constexpr int kBytes = 400 * 1024;
  auto r = Run(R"(
    const pattern = (n, seed) => {
      let s = '';
      for (let i = 0; s.length < n; ++i) s += String.fromCharCode(97 + (i * 7 + seed) % 26);
      return s.substring(0, n);
    };
    const got = [], second = [];
    backend.runtime.EventsOn('big', (p) => got.push(p));
    backend.runtime.EventsOn('big', (p) => second.push(p.i));
    await backend.test.Events.Send('big', )" +
               std::to_string(kCount) + ", " + std::to_string(kBytes) + R"();
    for (let i = 0; i < 600 && got.length < )" +
               std::to_string(kCount) + R"(; ++i)
      await new Promise((res) => setTimeout(res, 50));
    const bad = got.filter((p, k) => p.i !== k || p.text !== pattern()" +
               std::to_string(kBytes) + R"(, k)).length;
    return {count: got.length, bad, second};)");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)["count"], kCount);
  EXPECT_EQ((*r)["bad"], 0);
  std::vector<int> order(kCount);
  for (int i = 0; i < kCount; ++i) order[i] = i;
  EXPECT_EQ((*r)["second"], nlohmann::json(order));
}

TEST_F(PageBridgeTest, PageFilesComeFromTheTreeWithTheirTypesAndPolicy) {
  auto r = Run(R"(
    const get = async (path) => {
      try {
        const resp = await fetch(path);
        return [resp.status, resp.headers.get('content-type'), await resp.text(),
                resp.headers.get('content-security-policy') !== null];
      } catch (e) { return ['failed']; }
    };
    return [location.href, window.isSecureContext, await get('style.css'), await get('data/info.json'),
            await get('/elsewhere.txt'), await get('missing.js'),
            getComputedStyle(document.body).color];)");
  ASSERT_TRUE(r) << r.error().Text();
  const auto& got = *r;
  EXPECT_EQ(got[0], "ormelvik://app/");
  EXPECT_EQ(got[1], true);
  EXPECT_EQ(got[2],
            nlohmann::json::parse(R"([200,"text/css; charset=utf-8","body { color: #123456; }",true])"));
  EXPECT_EQ(got[3], nlohmann::json::parse(R"([200,"application/json","{\"a\":1}",true])"));
  EXPECT_EQ(got[4], nlohmann::json::parse(R"(["failed"])"));  // outside the page's root
  EXPECT_EQ(got[5], nlohmann::json::parse(R"(["failed"])"));
  EXPECT_EQ(got[6], "rgb(18, 52, 86)");
}

TEST_F(PageBridgeTest, ClipboardTextIsSetFromThePage) {
  auto r = Run("return await backend.runtime.ClipboardSetText('lien copié 🙂');");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, true);
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "lien copié 🙂");
  g_free(text);
}

// What the user copied last (a password, say) stays out of the page's
// reach; the page puts the link there through the bridge alone.
TEST_F(PageBridgeTest, ThePageCannotReadTheClipboardButTheBridgeWritesIt) {
  const std::string secret = "mot-de-passe-copié";
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, secret.c_str(), -1);
  gchar* held = gtk_clipboard_wait_for_text(clipboard);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(std::string(held), secret) << "the test could not fill the clipboard";
  g_free(held);

  WebKitWebView* view = window_->View();
  ASSERT_TRUE(testing::LoadAndWait(view, "ormelvik://app/paste.html"));
  ASSERT_TRUE(testing::WaitForBridge(view));
  auto attempts = Run("return await window.pasteAttempts;");
  ASSERT_TRUE(attempts) << attempts.error().Text();
  SCOPED_TRACE(attempts->dump());
  for (const char* way : {"command", "area", "event", "read"})
    EXPECT_EQ(attempts->at(way).get<std::string>().find(secret), std::string::npos) << way;

  auto set = Run("return await backend.runtime.ClipboardSetText('https://lien.example/abc');");
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(*set, true);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "https://lien.example/abc");
  g_free(text);
}

// Below window.backend, a call is a POST of our page to the bridge's
// address; any other request there runs nothing.
TEST_F(PageBridgeTest, RequestsThatAreNotAPostedCallRunNothing) {
  auto r = Run(R"(
    const call = JSON.stringify(['test.Record.Touch', []]);
    const status = async (address, init) => {
      try { const answer = await fetch(address, init); return [answer.status, await answer.text()]; }
      catch (e) { return ['failed']; }
    };
    return [
      await status('/bridge'),
      await status('/bridge', {method: 'PUT', body: call}),
      await status('/bridge?again', {method: 'POST', body: call}),
      await status('/bridge', {method: 'POST'}),
      await status('/bridge', {method: 'POST', body: call}),
    ];)");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, nlohmann::json::parse(R"([[405,"ebridge calls are posted"],[405,"ebridge calls are posted"],
      [404,"eno such bridge address"],[400,"emalformed bridge call"],[200,"rnull"]])"));
  EXPECT_EQ(touched_.load(), 1) << "only the last request is a call";
}

// A document that is not our page gets no window.backend, and what it posts
// to the bridge's address runs nothing. The navigation policy never lets
// the view get there, so the test switches it off to put another document
// in place.
TEST_F(PageBridgeTest, AnyOtherDocumentIsRefused) {
  WebKitWebView* view = window_->View();
  webkit_web_context_register_uri_scheme(
      webkit_web_view_get_context(view), "other",
      [](WebKitURISchemeRequest* request, gpointer) {
        static const char kHtml[] = "<!doctype html><title>other</title><body>other</body>";
        GInputStream* stream = g_memory_input_stream_new_from_data(kHtml, sizeof kHtml - 1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, sizeof kHtml - 1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  // The policy's handler is the view's only one without data of its own.
  constexpr auto kMatch = GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
  guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  ASSERT_EQ(g_signal_handlers_block_matched(view, kMatch, decide, 0, nullptr, nullptr, nullptr), 1u);
  ASSERT_TRUE(testing::LoadAndWait(view, "other://host/"));
  auto r = Run(R"(
    const call = JSON.stringify(['test.Record.Touch', []]);
    const sent = [];
    for (const mode of ['cors', 'no-cors']) {
      try { await fetch('ormelvik://app/bridge', {method: 'POST', body: call, mode}); sent.push(mode); }
      catch (e) { sent.push('failed'); }
    }
    return [typeof window.backend, sent.length];)");
  g_signal_handlers_unblock_matched(view, kMatch, decide, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, nlohmann::json::parse(R"(["undefined",2])"));
  EXPECT_EQ(touched_.load(), 0);
}

}  // namespace
}  // namespace ormelvik
