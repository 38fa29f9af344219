// A configuration that cannot be written: the log says why, the page is told
// that what changed will not be kept, the program goes on with it in memory,
// and the next save that can write writes all of it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "assembly/assembly.hpp"
#include "core/json_mapping.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace ormelvik::app {
namespace {

namespace fs = std::filesystem;
using ormelvik::testing::FakeShell;
using ormelvik::testing::ReadFileText;
using ormelvik::testing::TempDir;
using ormelvik::testing::WriteFileText;

// The user tests run as root, whom no permission stops: they act as nobody
// for the write.
constexpr uid_t kNobody = 65534;

model::SessionPtr MakeSession(const std::string& id) {
  auto s = std::make_shared<model::Session>();
  s->Id = id;
  s->BaseUrl = "https://svc.test";
  s->User = std::make_shared<model::User>();
  s->User->Email = id + "@svc.test";
  return s;
}

std::vector<std::string> SavedEvents(const FakeShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.Events())
    if (e.name == "configSaved") out.push_back(e.payload);
  return out;
}

std::vector<std::string> IdsIn(const std::optional<std::vector<model::SessionPtr>>& list) {
  std::vector<std::string> ids;
  if (list)
    for (const auto& s : *list) ids.push_back(s->Id);
  return ids;
}

std::vector<std::string> IdsInFile(const fs::path& file) {
  auto onDisk = json::Decode<model::UserConfig>(ReadFileText(file));
  return onDisk ? IdsIn(onDisk->Sessions) : std::vector<std::string>{"(unreadable)"};
}

TEST(ConfigSaveFailure, IsLoggedWithItsCauseAndToldToThePageUntilASaveWritesAll) {
  struct Case {
    const char* name;
    // Makes the folder at `dir` refuse the save; gives what undoes it.
    std::function<std::function<void()>(const fs::path& dir)> refuse;
    const char* cause;  // in the log line
  } cases[] = {
      {"a folder this user may not write",
       [](const fs::path& dir) -> std::function<void()> {
         if (::geteuid() == 0) {
           EXPECT_EQ(::seteuid(kNobody), 0);
           return [] { EXPECT_EQ(::seteuid(0), 0); };
         }
         fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
         return [dir] { fs::permissions(dir, fs::perms::owner_all); };
       },
       "permission denied"},
      {"a folder path that is a file",
       [](const fs::path& dir) -> std::function<void()> {
         fs::rename(dir, dir.string() + ".away");
         WriteFileText(dir, "");
         return [dir] {
           fs::remove(dir);
           fs::rename(dir.string() + ".away", dir);
         };
       },
       "not a directory"},
      {"a full disk",
       [](const fs::path&) -> std::function<void()> {
         auto handler = std::signal(SIGXFSZ, SIG_IGN);
         rlimit old{};
         ::getrlimit(RLIMIT_FSIZE, &old);
         rlimit small = old;
         small.rlim_cur = 64;
         ::setrlimit(RLIMIT_FSIZE, &small);
         return [handler, old] {
           ::setrlimit(RLIMIT_FSIZE, &old);
           std::signal(SIGXFSZ, handler);
         };
       },
       "file too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    // Others may pass through the test's folder to the configuration.
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path dir = home / "ormelvik";
    const fs::path file = dir / "config.json";
    fs::create_directories(dir);
    const std::string before = R"({"sessions":[{"id":"old","user":null,"baseUrl":"https://svc.test"}]})";
    WriteFileText(file, before);

    auto shell = std::make_shared<FakeShell>();
    std::ostringstream log;
    auto logger = std::make_shared<service::LoggerService>(3, &log, [] { return std::string("T"); });
    const Program p =
        Build(CompiledInSettings(),
              {.shell = {Context::Background(), shell}, .logger = logger, .configFile = file});
    ASSERT_TRUE(p.userConfig->LoadConfig());
    p.sessions->Load(Context::Background());

    // A sign-in's save, and then the page's own.
    p.sessions->Add(MakeSession("first"));
    auto undo = c.refuse(dir);
    p.sessions->Save();
    model::UserConfig fromPage = p.userConfig->Config();
    fromPage.DefaultRemote->AutoConnect = true;
    auto set = p.userConfigBindings->UserConfigSet(fromPage);
    undo();

    ASSERT_FALSE(set) << "the page's call fails";
    EXPECT_NE(set.error().Text().find(c.cause), std::string::npos) << set.error().Text();
    EXPECT_EQ(ReadFileText(file), before);
    EXPECT_EQ(SavedEvents(*shell), (std::vector<std::string>{"false", "false"}));
    const std::string lines = log.str();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_TRUE(lines.starts_with("Ormelvik - T [ERROR : configuration not saved")) << lines;
    EXPECT_NE(lines.find(dir.string()), std::string::npos) << "the log names the place: " << lines;
    EXPECT_NE(lines.find(c.cause), std::string::npos) << "and the cause: " << lines;
    // The run goes on with what changed.
    EXPECT_EQ(IdsIn(p.sessions->List()), (std::vector<std::string>{"old", "first"}));
    EXPECT_TRUE(p.userConfig->Config().DefaultRemote->AutoConnect);

    // The next sign-in can write: the file gets everything held.
    p.sessions->Add(MakeSession("second"));
    p.sessions->Save();
    EXPECT_EQ(IdsInFile(file), (std::vector<std::string>{"old", "first", "second"}));
    auto stored = json::Decode<model::UserConfig>(ReadFileText(file));
    ASSERT_TRUE(stored && stored->DefaultRemote);
    EXPECT_TRUE(stored->DefaultRemote->AutoConnect) << "the page's setting too";
    EXPECT_EQ(SavedEvents(*shell), (std::vector<std::string>{"false", "false", "true"}));
  }
}

}  // namespace
}  // namespace ormelvik::app
