#include "support/test_browser.hpp"

#include <httplib.h>

#include "platform/http/url.hpp"

namespace ormelvik::testing {

namespace {

struct Target {
  std::string host;
  int port = 80;
  std::string pathAndQuery;
};

Target Split(const std::string& url) {
  Target t;
  auto u = ParseUrl(url);
  if (!u) return t;
  t.host = u->host;
  t.port = u->port.empty() ? 80 : std::stoi(u->port);
  t.pathAndQuery = (u->path.empty() ? "/" : u->path) + (u->hasQuery ? "?" + u->query : "");
  return t;
}

}  // namespace

TestBrowser::~TestBrowser() { Join(); }

void TestBrowser::SetFollow(bool follow) {
  std::lock_guard lk(mu_);
  follow_ = follow;
}

void TestBrowser::SetRewrite(std::function<std::string(const std::string&)> rewrite) {
  std::lock_guard lk(mu_);
  rewrite_ = std::move(rewrite);
}

void TestBrowser::OpenUrl(const std::string& url) {
  // Whether to follow is read before the address is recorded: a test that
  // waits for the address and then changes the setting must not see its
  // change apply to the address it waited for.
  std::lock_guard lk(mu_);
  FakeShell::OpenUrl(url);
  if (!follow_) return;
  threads_.emplace_back([this, url] {
    Visit v = Go(url);
    std::lock_guard lk(mu_);
    visits_.push_back(std::move(v));
  });
}

TestBrowser::Visit TestBrowser::Go(const std::string& url) const {
  Visit v;
  v.authorizationUrl = url;
  Target auth = Split(url);
  httplib::Client service(auth.host, auth.port);
  service.set_url_encode(false);  // URLs go out exactly as the pages gave them
  auto answer = service.Get(auth.pathAndQuery);
  if (!answer) return v;
  v.authorizationStatus = answer->status;
  // The library decodes Location headers; the fake service also sends the
  // URL, as it is, in the body.
  std::string callback = answer->body;
  {
    std::lock_guard lk(mu_);
    if (rewrite_) callback = rewrite_(callback);
  }
  v.callbackUrl = callback;
  Visit replayed = Replay(callback);
  replayed.authorizationUrl = v.authorizationUrl;
  replayed.authorizationStatus = v.authorizationStatus;
  return replayed;
}

TestBrowser::Visit TestBrowser::Replay(const std::string& callbackUrl) const {
  Visit v;
  v.callbackUrl = callbackUrl;
  Target cb = Split(callbackUrl);
  httplib::Client local(cb.host, cb.port);
  local.set_url_encode(false);
  // No second try, as a browser would not: the program lets the browser go
  // only once its local server listens.
  httplib::Result res = local.Get(cb.pathAndQuery);
  if (!res) return v;
  v.callbackStatus = res->status;
  v.callbackLocation = res->get_header_value("Location");
  v.callbackBody = res->body;
  if (v.callbackStatus != 303) return v;
  auto page = local.Get(v.callbackLocation);
  if (!page) return v;
  v.resultStatus = page->status;
  v.resultContentType = page->get_header_value("Content-Type");
  v.resultBody = page->body;
  return v;
}

void TestBrowser::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

std::vector<TestBrowser::Visit> TestBrowser::Visits() const {
  std::lock_guard lk(mu_);
  return visits_;
}

}  // namespace ormelvik::testing
