// test-sanitize: thread
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "controller/update_controller.hpp"
#include "service/update_service.hpp"
#include "support/fake_shell.hpp"
#include "support/https_loopback_server.hpp"
#include "support/loopback_server.hpp"

namespace ormelvik {
namespace {

using controller::UpdateController;
using service::UpdateService;
using testing::FakeShell;
using testing::LoopbackServer;

// A download host on the loopback interface serving one "repo.json" answer
// at a time.
class ManifestHost {
 public:
  ManifestHost() {
    // Runs on the server's threads while the test changes the answer from its own, hence the lock.
    // Requests to the silent path are not counted.
    srv_.server().Get("/repo.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu_);
      ++requests_;
      res.status = status_;
      res.set_content(body_, contentType_);
    });
    // A host that accepts the request and never answers.
    srv_.server().Get("/silent/repo.json", [this](const httplib::Request&, httplib::Response& res) {
      (void)SleepFor(srv_.Lifetime(), std::chrono::seconds(60));
      res.status = 500;
    });
    // Both handlers are registered before the server starts to take requests.
    srv_.Start();
  }
  // Replaces status, body and type under one lock, so that a request cannot get the body of one
  // case with the status of another.
  void Serve(int status, std::string body, std::string contentType = "application/json") {
    std::lock_guard lk(mu_);
    status_ = status;
    body_ = std::move(body);
    contentType_ = std::move(contentType);
  }
  std::string Url() const { return srv_.Url("/repo.json"); }
  std::string SilentUrl() const { return srv_.Url("/silent/repo.json"); }
  int Requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }

 private:
  // Mutable so that the const Requests can lock it.
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::string contentType_;
  int requests_ = 0;
  // Last, so that it stops (and its handlers end) before the answer goes.
  LoopbackServer srv_;
};

// A manifest whose "latest" is `latest` with the given build entries.
std::string Manifest(const std::string& latest, const std::string& versions) {
  return R"({"apps":{"widget":{"latest":")" + latest +
         R"(","config":{"oss":["linux","darwin"],"archs":["all"]},"versions":[)" + versions + "]}}}";
}
std::string Entry(const std::string& os, const std::string& arch, const std::string& version,
                  const std::string& url) {
  return R"({"os":")" + os + R"(","arch":")" + arch + R"(","version":")" + version +
         R"(","downloadUrl":")" + url + R"("})";
}

// A checker that takes itself for version 0.4.1 on "linux" with the architecture "all", unless
// told otherwise. The manifests in the tests are built around these values; note that the
// architecture is passed before the system.
std::shared_ptr<UpdateService> Service(const std::string& url, std::string current = "0.4.1",
                                       Clock::duration timeout = service::kManifestTimeout) {
  return std::make_shared<UpdateService>(url, std::move(current), "all", "linux", timeout);
}

TEST(UpdateService, EvaluatesTheManifest) {
  const std::string dl = "https://dl.test/ormelvik-0.5.0.deb";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string contentType;
    // The offered download URL ("" for no update), or else an error text.
    std::string wantUrl;
    std::string wantError;
  } cases[] = {
      {"newer", 200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", dl)), "application/json", dl, ""},
      {"equal", 200, Manifest("0.4.1", Entry("linux", "all", "0.4.1", dl)), "application/json", "", ""},
      {"older", 200, Manifest("0.4.0", Entry("linux", "all", "0.4.0", dl)), "application/json", "", ""},
      {"build metadata has no precedence", 200, Manifest("0.4.1+7", Entry("linux", "all", "0.4.1+7", dl)),
       "application/json", "", ""},
      {"a pre-release of a newer version", 200,
       Manifest("0.5.0-beta.1", Entry("linux", "all", "0.5.0-beta.1", dl)), "application/json", dl, ""},
      {"a pre-release of the current version is older", 200,
       Manifest("0.4.1-rc.1", Entry("linux", "all", "0.4.1-rc.1", dl)), "application/json", "", ""},
      {"numbers compare as numbers", 200, Manifest("0.10.0", Entry("linux", "all", "0.10.0", dl)),
       "application/json", dl, ""},
      {"leading v", 200, Manifest("v0.5.0", Entry("linux", "all", "v0.5.0", dl)), "application/json", "",
       "invalid latest version"},
      {"latest missing", 200, R"({"apps":{"widget":{"versions":[]}}})", "application/json", "",
       "invalid latest version"},
      {"only another architecture", 200, Manifest("0.5.0", Entry("linux", "arm64", "0.5.0", dl)),
       "application/json", "", "unable to find the latest version for arch and os"},
      {"only another system", 200, Manifest("0.5.0", Entry("darwin", "all", "0.5.0", dl)),
       "application/json", "", "unable to find the latest version for arch and os"},
      {"names compare with their case", 200, Manifest("0.5.0", Entry("Linux", "ALL", "0.5.0", dl)),
       "application/json", "", "unable to find the latest version for arch and os"},
      {"version texts must be the same", 200,
       Manifest("0.5.0", Entry("linux", "all", "0.5", dl) + "," + Entry("linux", "all", "v0.5.0", dl) +
                             "," + Entry("linux", "all", "0.5.0+1", dl)),
       "application/json", "", "unable to find the latest version for arch and os"},
      {"the first of two matches", 200,
       Manifest("0.5.0", Entry("linux", "arm64", "0.5.0", "https://dl.test/arm") + "," +
                             Entry("linux", "all", "0.5.0", "https://dl.test/first") + "," +
                             Entry("linux", "all", "0.5.0", "https://dl.test/second")),
       "application/json", "https://dl.test/first", ""},
      {"keys in any case", 200,
       R"({"APPS":{"Widget":{"Latest":"0.5.0","VERSIONS":[{"OS":"linux","Arch":"all","Version":"0.5.0","downloadurl":"https://dl.test/x"}]}}})",
       "application/json", "https://dl.test/x", ""},
      {"a 500 answer with a manifest is evaluated", 500,
       Manifest("0.5.0", Entry("linux", "all", "0.5.0", dl)), "application/json", dl, ""},
      {"an HTML 404 page", 404, "<html><body>Not Found</body></html>", "text/html", "",
       "json: syntax error at byte 1"},
      {"a download address that is not a web page", 200,
       Manifest("0.5.0", Entry("linux", "all", "0.5.0", "file:///etc/passwd")), "application/json", "",
       "download url is not an http or https url"},
      {"a script address", 200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", "javascript:alert(1)")),
       "application/json", "", "download url is not an http or https url"},
      {"a scheme without an address", 200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", "https://")),
       "application/json", "", "download url is not an http or https url"},
      // The shell would not open it: the user would say yes to nothing.
      {"a web address without a host", 200,
       Manifest("0.5.0", Entry("linux", "all", "0.5.0", "https://://dl.test/x")), "application/json", "",
       "download url is not an http or https url"},
      {"an upper-case scheme", 200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", "HTTPS://dl.test/x")),
       "application/json", "HTTPS://dl.test/x", ""},
      // Plain http only to this machine, as for every other address.
      {"plain http to another host", 200,
       Manifest("0.5.0", Entry("linux", "all", "0.5.0", "http://dl.test/x")), "application/json", "",
       "download url must use https: \"http://dl.test/x\""},
      {"plain http in capitals", 200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", "HTTP://dl.test/x")),
       "application/json", "", "download url must use https: \"HTTP://dl.test/x\""},
      {"plain http to a host named like this machine", 200,
       Manifest("0.5.0", Entry("linux", "all", "0.5.0", "http://127.0.0.1.dl.test/x")), "application/json",
       "", "download url must use https: \"http://127.0.0.1.dl.test/x\""},
      {"plain http to this machine", 200,
       Manifest("0.5.0", Entry("linux", "all", "0.5.0", "http://127.0.0.1:8780/x.deb")), "application/json",
       "http://127.0.0.1:8780/x.deb", ""},
      {"plain http to localhost", 200,
       Manifest("0.5.0", Entry("linux", "all", "0.5.0", "http://localhost/x")), "application/json",
       "http://localhost/x", ""},
  };
  ManifestHost host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.Serve(c.status, c.body, c.contentType);
    auto got = Service(host.Url())->CheckForUpdates(Context::Background());
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got) << "offered " << (got && *got ? (*got)->DownloadURL : "nothing");
      EXPECT_EQ(got.error().Text(), c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got ? (*got)->DownloadURL : "", c.wantUrl);
    if (*got) {
      EXPECT_EQ((*got)->Os, "linux");
    }
  }
  EXPECT_EQ(host.Requests(), static_cast<int>(std::size(cases)));
}

TEST(UpdateService, FailsOnAnInvalidCurrentVersionAndOnAnUnreachableHost) {
  ManifestHost host;
  // The manifest offers a valid newer version, so the failure that follows can come only from the
  // current version "0.4", which lacks its third number.
  host.Serve(200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", "https://dl.test/x")));
  auto invalid = Service(host.Url(), "0.4")->CheckForUpdates(Context::Background());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "invalid current version");

  // Nothing listens on port 1 of the loopback interface.
  auto refused = Service("http://127.0.0.1:1/repo.json")->CheckForUpdates(Context::Background());
  EXPECT_FALSE(refused);
}

// The manifest follows a redirect to another loopback host over plain http
// when it started there, never one from https down to plain http, where
// anyone on the way could hand over a manifest of their own.
TEST(UpdateService, TheManifestFollowsRedirectsOnlyTheSafeWay) {
  // Declared first because the redirect handlers of the two servers below refer to it; it is
  // destroyed after them.
  ManifestHost host;
  host.Serve(200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", "https://dl.test/x")));
  LoopbackServer moved;
  moved.server().Get("/repo.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(host.Url(), 301);
  });
  moved.Start();
  testing::HttpsLoopbackServer secure;
  secure.server().Get("/repo.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(host.Url(), 302);
  });
  secure.Start();

  auto followed = Service(moved.Url("/repo.json"))->CheckForUpdates(Context::Background());
  // Two levels are checked: the result must hold no error, and the value inside must hold an
  // update.
  ASSERT_TRUE(followed) << followed.error().Text();
  ASSERT_TRUE(*followed);
  EXPECT_EQ((*followed)->DownloadURL, "https://dl.test/x");

  // Built directly, since the helper takes no HTTP client and this one has to accept the test
  // server's own certificate. Without the CA file the connection would fail before any redirect
  // was seen.
  UpdateService fromHttps(secure.Url("/repo.json"), "0.4.1", "all", "linux", service::kManifestTimeout,
                          NewCurlHttpClient({.caFile = secure.CaFile()}));
  auto refused = fromHttps.CheckForUpdates(Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("refusing to follow the redirect to \"" + host.Url() + "\""),
            std::string::npos)
      << refused.error().Text();
  // The single request is the one that came through the plain http redirect; the refused redirect
  // must not have reached the host at all.
  EXPECT_EQ(host.Requests(), 1);
}

TEST(UpdateService, AHostThatNeverAnswersEndsTheCheckAtItsTimeLimit) {
  ManifestHost host;
  auto got = Service(host.SilentUrl(), "0.4.1", std::chrono::milliseconds(300))
                 ->CheckForUpdates(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::DeadlineExceeded)) << got.error().Text();
}

TEST(UpdateService, TheEndOfTheCallersContextEndsTheCheck) {
  ManifestHost host;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto got = Service(host.SilentUrl())->CheckForUpdates(ctx);
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrorKind::Canceled)) << got.error().Text();
}

// A controller with its manifest host, fake shell and captured log. The order of the members
// matters: the controller is built last, from the address, shell and logger above it, and is
// destroyed first.
struct ControllerRig {
  ManifestHost host;
  std::ostringstream log;
  // The fixed "T" takes the place of the time, so that whole log lines can be compared.
  std::shared_ptr<service::LoggerService> logger =
      std::make_shared<service::LoggerService>(0, &log, [] { return std::string("T"); });
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  // Takes just the address here. The host has an empty body until Serve is called, so a test must
  // do that before it checks for updates.
  UpdateController controller{ShellContext{Context::Background(), shell}, Service(host.Url()), logger};
};

TEST(UpdateController, AsksAndOpensTheDownloadPageOnConsent) {
  const std::string dl = "https://dl.test/ormelvik-0.5.0.deb";
  struct Case {
    const char* answer;
    bool opens;
  } cases[] = {{"Oui", true}, {"Ok", true},   {"Yes", true},  {"Plus tard", false},
               {"", false},   {"oui", false}, {"Oui ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ControllerRig rig;
    rig.host.Serve(200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", dl)));
    rig.shell->AnswerNextDialog(c.answer);
    ASSERT_TRUE(rig.controller.CheckForUpdates());

    auto dialogs = rig.shell->Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].type, "question");
    EXPECT_EQ(dialogs[0].title, "Mise à jour automatique");
    EXPECT_EQ(dialogs[0].message,
              "Une mise à jour d'Ormel.Vik est disponible. Voulez-vous la télécharger ?");
    EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Oui", "Plus tard"}));
    EXPECT_EQ(dialogs[0].defaultButton, "Oui");
    EXPECT_EQ(dialogs[0].cancelButton, "Plus tard");
    EXPECT_EQ(rig.shell->OpenedURLs(), c.opens ? std::vector<std::string>{dl} : std::vector<std::string>{});
    EXPECT_EQ(rig.log.str(), "");
  }
}

TEST(UpdateController, NoUpdateShowsNothing) {
  ControllerRig rig;
  // The same version as the running one, which is no update.
  rig.host.Serve(200, Manifest("0.4.1", Entry("linux", "all", "0.4.1", "https://dl.test/x")));
  // Having nothing to offer is a success, not an error.
  EXPECT_TRUE(rig.controller.CheckForUpdates());
  EXPECT_TRUE(rig.shell->Dialogs().empty());
  EXPECT_TRUE(rig.shell->OpenedURLs().empty());
}

TEST(UpdateController, FailuresAreLoggedAtDebugLevelAndReturnedWithoutAsking) {
  struct Case {
    const char* name;
    std::string body;
    std::string wantError;
  } cases[] = {
      {"no entry", Manifest("0.5.0", Entry("linux", "arm64", "0.5.0", "https://dl.test/x")),
       "unable to find the latest version for arch and os"},
      {"not a web address", Manifest("0.5.0", Entry("linux", "all", "0.5.0", "smb://share/x")),
       "download url is not an http or https url"},
      {"plain http", Manifest("0.5.0", Entry("linux", "all", "0.5.0", "http://dl.test/x")),
       "download url must use https: \"http://dl.test/x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    rig.host.Serve(200, c.body);
    auto st = rig.controller.CheckForUpdates();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.wantError);
    EXPECT_EQ(rig.log.str(), "Ormelvik - T DEBUG : " + c.wantError + "\n");
    EXPECT_TRUE(rig.shell->Dialogs().empty());
    EXPECT_TRUE(rig.shell->OpenedURLs().empty());
  }
}

// If the question cannot be shown, there is no consent: the dialog's error becomes the result and
// no page is opened.
TEST(UpdateController, ADialogFailureIsTheCheckFailure) {
  ControllerRig rig;
  rig.host.Serve(200, Manifest("0.5.0", Entry("linux", "all", "0.5.0", "https://dl.test/x")));
  rig.shell->FailNextDialog("no window");
  auto st = rig.controller.CheckForUpdates();
  ASSERT_FALSE(st);
  // The dialog's text comes through unchanged, with nothing added in front.
  EXPECT_EQ(st.error().Text(), "no window");
  EXPECT_TRUE(rig.shell->OpenedURLs().empty());
}

}  // namespace
}  // namespace ormelvik
