#pragma once
// A window shell whose "system browser" does what a person's would after
// signing in at the service: it fetches the authorization URL, follows the
// service's redirect to the local callback, and then to the result page.
// Every visit runs on a thread of its own, joined by Join() or the
// destructor.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_shell.hpp"

namespace ormelvik::testing {

class TestBrowser : public FakeShell {
 public:
  struct Visit {
    std::string authorizationUrl;
    int authorizationStatus = 0;
    std::string callbackUrl;  // as requested, after any rewrite
    int callbackStatus = 0;
    std::string callbackLocation;
    std::string callbackBody;
    int resultStatus = 0;
    std::string resultContentType;
    std::string resultBody;
  };

  ~TestBrowser() override;

  // Whether opened URLs are visited (else only recorded).
  void SetFollow(bool follow);
  // Changes the callback URL before it is requested (tampering).
  void SetRewrite(std::function<std::string(const std::string&)> rewrite);

  void OpenUrl(const std::string& url) override;

  // Waits for every visit so far to end.
  void Join();
  std::vector<Visit> Visits() const;
  // Requests `callbackUrl` again at once; the visit's record.
  Visit Replay(const std::string& callbackUrl) const;

 private:
  Visit Go(const std::string& url) const;

  mutable std::mutex mu_;
  bool follow_ = true;
  std::function<std::string(const std::string&)> rewrite_;
  std::vector<std::thread> threads_;
  std::vector<Visit> visits_;
};

}  // namespace ormelvik::testing
