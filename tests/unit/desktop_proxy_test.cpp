// test-sanitize: thread
// Requests go through the proxy the desktop names: GIO's resolver reading
// GNOME's proxy settings (here in a settings store of the process's own),
// met by a real proxy on loopback that counts what it is given.
#include "platform/http/desktop_proxy.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "platform/http/http_client.hpp"
#include "support/counting_proxy.hpp"
#include "support/loopback_server.hpp"

// Requests below name only the fields they use.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ormelvik {
namespace {

using ormelvik::testing::CountingProxy;
using ormelvik::testing::LoopbackServer;

// Before GIO picks its resolver and its settings store, once per process:
// a GNOME session whose settings live in memory, and no proxy variables,
// so that only the desktop's settings can name a proxy.
const bool kGnomeDesktop = [] {
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  return true;
}();

// GNOME's manual proxy for http and https at 127.0.0.1:`port`, or none.
void SetDesktopProxy(int port) {
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(proxy, "mode", port ? "manual" : "none");
  for (const char* scheme : {"http", "https"}) {
    GSettings* child = g_settings_get_child(proxy, scheme);
    g_settings_set_string(child, "host", "127.0.0.1");
    g_settings_set_int(child, "port", port);
    g_object_unref(child);
  }
  g_object_unref(proxy);
}

class DesktopProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kGnomeDesktop);
    service_.server().Get(R"(.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("got " + req.path, "text/plain");
    });
    service_.server().Post(R"(.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("got " + std::to_string(req.body.size()) + " bytes at " + req.path, "text/plain");
    });
    service_.Start();
    // The service under a name of its own, as a company's would be: only a
    // name that is not this machine's goes to a proxy.
    client_ = NewCurlHttpClient({.resolve = {Host() + ":127.0.0.1"}});
  }
  void TearDown() override {
    SetDesktopProxy(0);
    ::unsetenv("no_proxy");
  }
  std::string Host() const { return "service.example:" + std::to_string(service_.port()); }
  std::string Url(const std::string& path) const { return "http://" + Host() + path; }

  LoopbackServer service_;
  std::shared_ptr<HttpClient> client_;
};

// The kinds of request the program makes: the user query, a token request,
// an upload's streamed body, the update manifest.
struct Kind {
  const char* what;
  HttpRequest request;
  const char* answer;
};

std::vector<Kind> Kinds(const std::string& base) {
  HttpRequest user{.url = base + "/api/auth/me"};
  HttpRequest token{.method = "POST", .url = base + "/oauth2/token"};
  token.bodyText = "grant_type=refresh_token&refresh_token=r";
  HttpRequest upload{.method = "POST", .url = base + "/api/link/new"};
  auto sent = std::make_shared<bool>(false);
  upload.body = [sent](std::span<char> buf) -> Result<std::size_t> {
    if (*sent) return std::size_t{0};
    *sent = true;
    std::memset(buf.data(), 'x', 1000);
    return std::size_t{1000};
  };
  upload.contentLength = 1000;
  HttpRequest manifest{.url = base + "/repo.json"};
  return {{"user query", user, "got /api/auth/me"},
          {"token request", token, "got 40 bytes at /oauth2/token"},
          {"upload", upload, "got 1000 bytes at /api/link/new"},
          {"manifest", manifest, "got /repo.json"}};
}

TEST_F(DesktopProxyTest, RequestsGoThroughTheDesktopsProxyUnlessForThisMachineOrInNoProxy) {
  CountingProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  SetDesktopProxy(proxy.port());
  ASSERT_EQ(DesktopProxyFor(Url("/")), "http://127.0.0.1:" + std::to_string(proxy.port()));

  std::size_t seen = 0;
  for (const auto& kind : Kinds("http://" + Host())) {
    auto res = client_->Do(Context::Background(), kind.request);
    ASSERT_TRUE(res) << kind.what << ": " << res.error().Text();
    EXPECT_EQ(res->body, kind.answer) << kind.what;
    auto lines = proxy.Seen();
    ASSERT_EQ(lines.size(), ++seen) << kind.what << " did not go through the proxy";
    EXPECT_EQ(lines.back(), kind.request.method + " " + kind.request.url + " HTTP/1.1") << kind.what;
  }

  // This machine's own addresses never go through it, also when the
  // desktop's settings leave them to the proxy.
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  const char* none[] = {nullptr};
  g_settings_set_strv(settings, "ignore-hosts", none);
  for (const std::string& url :
       {service_.Url("/a"), "http://localhost:" + std::to_string(service_.port()) + "/b"}) {
    EXPECT_EQ(DesktopProxyFor(url), std::nullopt) << url;
    auto res = client_->Do(Context::Background(), {.url = url});
    ASSERT_TRUE(res) << url << ": " << res.error().Text();
  }
  g_settings_reset(settings, "ignore-hosts");
  g_object_unref(settings);
  EXPECT_EQ(proxy.Seen().size(), seen);

  // Listed in no_proxy: straight to the service, the proxy sees nothing.
  ::setenv("no_proxy", "example.org, service.example", 1);
  for (const auto& kind : Kinds("http://" + Host())) {
    auto res = client_->Do(Context::Background(), kind.request);
    ASSERT_TRUE(res) << kind.what << ": " << res.error().Text();
    EXPECT_EQ(res->body, kind.answer) << kind.what;
  }
  EXPECT_EQ(proxy.Seen().size(), seen);
}

TEST_F(DesktopProxyTest, AProxyThatAsksForAPasswordIsNamedInTheError) {
  CountingProxy proxy(/*askForPassword=*/true);
  SetDesktopProxy(proxy.port());
  const std::string named =
      "the proxy http://127.0.0.1:" + std::to_string(proxy.port()) + " asks for a password (407)";
  // A plain request the proxy answers itself, and the tunnel of an https one.
  for (const std::string& url : {Url("/api/auth/me"), "https://" + Host() + "/api/auth/me"}) {
    auto res = client_->Do(Context::Background(), {.url = url});
    ASSERT_FALSE(res) << url << " answered " << res->status;
    EXPECT_EQ(res.error().Text(), "Get \"" + url + "\": " + named);
  }
  EXPECT_EQ(proxy.Seen().size(), 2u);
}

TEST(ProxyForLog, KeepsNoCredentials) {
  struct Case {
    const char* proxy;
    const char* logged;
  };
  for (const auto& c : std::vector<Case>{{"http://proxy.corp:3128", "http://proxy.corp:3128"},
                                         {"http://user:secret@proxy.corp:3128", "http://proxy.corp:3128"},
                                         {"socks5://me@10.0.0.1:1080", "socks5://10.0.0.1:1080"},
                                         {"http://proxy.corp:3128/p@th", "http://proxy.corp:3128/p@th"}})
    EXPECT_EQ(ProxyForLog(c.proxy), c.logged) << c.proxy;
}

}  // namespace
}  // namespace ormelvik
