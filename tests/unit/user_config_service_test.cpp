// test-sanitize: thread
#include "service/config/user_config_service.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/user_config_bindings.hpp"
#include "core/json_mapping.hpp"
#include "service/config/default_user_config.hpp"
#include "support/temp_dir.hpp"

namespace ormelvik::service {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::TempDir;
using testing::WriteFileText;

// The expected JSON texts below spell out both values, so a change here has to be made there as
// well.
const char* const kBase = "https://svc.test";
const char* const kClient = "client-1";

// Only autoConnect varies between tests. DefaultRemote is used without a check, so this relies on
// DefaultUserConfig filling it in.
model::UserConfig Defaults(bool autoConnect = false) {
  auto d = DefaultUserConfig(kBase, kClient);
  d.DefaultRemote->AutoConnect = autoConnect;
  return d;
}

std::shared_ptr<model::Session> MakeSession(std::string id, std::string baseUrl, std::string email = "") {
  auto s = std::make_shared<model::Session>();
  s->Id = std::move(id);
  s->BaseUrl = std::move(baseUrl);
  if (!email.empty()) {
    s->User = std::make_shared<model::User>();
    s->User->Email = std::move(email);
  }
  return s;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator gives entries in no fixed order; sorting lets the tests compare whole
  // lists and use fixed positions.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UserConfigService, EffectiveConfigurationLaysTheFileOverTheDefaults) {
  const std::string kDefaultOauth =
      R"({"AuthURL":"https://svc.test/oauth2/auth","TokenURL":"https://svc.test/oauth2/token",)"
      R"("ClientID":"client-1","Audience":"https://svc.test"})";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    bool defaultAutoConnect;
    bool loadOk;
    // The effective configuration as the page receives it.
    std::string want;
  } cases[] = {
      {"no file", std::nullopt, false, false,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://svc.test","autoConnect":false},"sessions":[]})"},
      {"sessions only", R"({"sessions":[{"id":"s1","user":null,"baseUrl":"https://a.test"}]})", false, true,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://svc.test","autoConnect":false},)"
           R"("sessions":[{"id":"s1","user":null,"baseUrl":"https://a.test"}]})"},
      {"base URL and autoConnect only",
       R"({"defaultRemote":{"baseUrl":"https://b.test","autoConnect":true}})", false, true,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://b.test","autoConnect":true},"sessions":[]})"},
      {"autoConnect false clears a true default", R"({"defaultRemote":{"autoConnect":false}})", true, true,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://svc.test","autoConnect":false},"sessions":[]})"},
      {"an empty base URL keeps the default's", R"({"defaultRemote":{"baseUrl":"","autoConnect":true}})",
       false, true,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://svc.test","autoConnect":true},"sessions":[]})"},
      {"OAuth2 settings field by field, keys in any case",
       R"({"DefaultRemote":{"oauth2config":{"clientid":"","authurl":"https://x.test/auth"},"autoConnect":true}})",
       false, true,
       R"({"defaultRemote":{"oauth2Config":{"AuthURL":"https://x.test/auth",)"
       R"("TokenURL":"https://svc.test/oauth2/token","ClientID":"client-1","Audience":"https://svc.test"},)"
       R"("baseUrl":"https://svc.test","autoConnect":true},"sessions":[]})"},
      {"an empty stored list is present", R"({"sessions":[]})", false, true,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://svc.test","autoConnect":false},"sessions":[]})"},
      {"a null list gives the defaults' list", R"({"sessions":null})", false, true,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://svc.test","autoConnect":false},"sessions":[]})"},
      {"wrong types: the rest is still read",
       R"({"defaultRemote":{"baseUrl":5,"autoConnect":true},"sessions":[{"id":"s2","baseUrl":"https://c.test"}]})",
       false, false,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://svc.test","autoConnect":true},)"
           R"("sessions":[{"id":"s2","user":null,"baseUrl":"https://c.test"}]})"},
      {"a list of the wrong type", R"({"sessions":"many","defaultRemote":{"baseUrl":"https://d.test"}})",
       true, false,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://d.test","autoConnect":false},"sessions":[]})"},
      {"not JSON at all", R"({"sessions":[)", true, false,
       R"({"defaultRemote":{"oauth2Config":)" + kDefaultOauth +
           R"(,"baseUrl":"https://svc.test","autoConnect":true},"sessions":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path file = tmp / "ormelvik" / "config.json";
    if (c.file) {
      fs::create_directories(file.parent_path());
      WriteFileText(file, *c.file);
    }
    auto store = std::make_shared<UserConfigService>(Defaults(c.defaultAutoConnect), nullptr, file);
    EXPECT_EQ(store->LoadConfig().has_value(), c.loadOk);
    controller::UserConfigBindings bindings(store);
    auto got = bindings.UserConfigGet();
    ASSERT_TRUE(got);
    EXPECT_EQ(json::Encode(*got), c.want);
  }
}

// Config() must return separate remotes and lists on every call, while the session records in the
// list are the stored objects themselves.
TEST(UserConfigService, EveryReadIsBuiltAfreshButSessionsAreShared) {
  TempDir tmp;
  UserConfigService store(Defaults(), nullptr, tmp / "config.json");
  auto first = store.Config();
  // These changes go through pointers. If Config() copied only the outer struct, they would reach
  // the stored or default remote and show up in the second read.
  first.DefaultRemote->BaseUrl = "https://changed.test";
  first.DefaultRemote->Oauth2Config->ClientID = "changed";
  first.Sessions->push_back(MakeSession("x", "https://x.test"));
  auto second = store.Config();
  EXPECT_EQ(second.DefaultRemote->BaseUrl, kBase);
  EXPECT_EQ(second.DefaultRemote->Oauth2Config->ClientID, kClient);
  EXPECT_TRUE(second.Sessions && second.Sessions->empty());

  auto session = MakeSession("s1", "https://a.test", "a@a.test");
  model::UserConfig stored;
  stored.Sessions = std::vector{session};
  ASSERT_TRUE(store.SetConfig(stored));
  auto effective = store.Config();
  ASSERT_EQ(effective.Sessions->size(), 1u);
  // Compares shared_ptr values, so equal contents in a copied session would not pass.
  EXPECT_EQ(effective.Sessions->front(), session) << "the stored session record itself";
}

TEST(UserConfigService, SavesWriteCompactJsonAndKeepWhatTheFileHeld) {
  TempDir tmp;
  fs::path file = tmp / "config.json";
  const std::string remote =
      R"({"defaultRemote":{"oauth2Config":null,"baseUrl":"https://own.test","autoConnect":true},"sessions":[]})";
  WriteFileText(file, remote);
  UserConfigService store(Defaults(), nullptr, file);
  ASSERT_TRUE(store.LoadConfig());

  // A sign-in hands over a session list and nothing else.
  auto session = MakeSession("id-1", "https://own.test", "a<b>&c@own.test");
  session->User->Organization.Id = 7;
  session->User->Organization.Name = "Org";
  model::UserConfig update;
  update.Sessions = std::vector{session};
  ASSERT_TRUE(store.Update(update));
  EXPECT_EQ(ReadFileText(file),
            R"({"defaultRemote":{"oauth2Config":null,"baseUrl":"https://own.test","autoConnect":true},)"
            R"("sessions":[{"id":"id-1","user":{"email":"a\u003cb\u003e\u0026c@own.test",)"
            R"("organization":{"id":7,"name":"Org","description":"","logoImageName":""}},)"
            R"("baseUrl":"https://own.test"}]})");

  // The page stores a configuration without a default remote: the file has
  // no "defaultRemote" and the compiled-in remote applies again.
  // (A store that has read the file: one that has not takes what the file
  // holds for another copy's, and keeps it.)
  auto reading = std::make_shared<UserConfigService>(Defaults(), nullptr, file);
  ASSERT_TRUE(reading->LoadConfig());
  controller::UserConfigBindings bindings(reading);
  auto set = bindings.UserConfigSet(model::UserConfig{});
  ASSERT_TRUE(set);
  EXPECT_EQ(ReadFileText(file), R"({"sessions":null})");
  EXPECT_EQ(bindings.UserConfigGet()->DefaultRemote->BaseUrl, kBase);
}

TEST(UserConfigService, TheFirstSaveCreatesTheFoldersWithTheirPermissions) {
  TempDir tmp;
  mode_t old = ::umask(022);
  fs::path file = tmp / "home" / ".config" / "ormelvik" / "config.json";
  UserConfigService store(Defaults(), nullptr, file);
  EXPECT_FALSE(store.LoadConfig());
  auto saved = store.Save();
  ::umask(old);
  ASSERT_TRUE(saved) << saved.error().Text();
  struct stat st{};
  for (fs::path dir : {tmp / "home", tmp / "home" / ".config", tmp / "home" / ".config" / "ormelvik"}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadFileText(file), R"({"sessions":null})");
}

// Makes a real write fail through a file size limit, then checks three things: the old file is
// intact, no extra file is left behind, and the new configuration survives in memory.
TEST(UserConfigService, AFailedSaveKeepsTheFileAndReportsTheError) {
  TempDir tmp;
  fs::path file = tmp / "config.json";
  const std::string previous = R"({"sessions":[{"id":"old","user":null,"baseUrl":"https://old.test"}]})";
  WriteFileText(file, previous);
  auto store = std::make_shared<UserConfigService>(Defaults(), nullptr, file);
  ASSERT_TRUE(store->LoadConfig());

  model::UserConfig big;
  // Sessions is optional; it has to hold a list before push_back may go through it.
  big.Sessions.emplace();
  // Each session takes more than 50 bytes of JSON, so 200 of them exceed 10000 bytes, far beyond
  // the limit of 256.
  for (int i = 0; i < 200; ++i)
    big.Sessions->push_back(MakeSession("id-" + std::to_string(i), "https://new.test"));

  // Writes beyond 256 bytes fail, as on a full disk.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  // Only the soft limit is lowered. A process without privileges may lower its hard limit but not
  // raise it again, so the restore below would fail.
  limit.rlim_cur = 256;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto set = controller::UserConfigBindings(store).UserConfigSet(big);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Restored only after the limit is lifted. By default SIGXFSZ ends the process, so while the
  // limit holds the signal must stay ignored for the write to fail with an error instead.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(set);
  EXPECT_NE(set.error().Text().find("file too large"), std::string::npos) << set.error().Text();
  EXPECT_EQ(ReadFileText(file), previous);
  // Whatever helper file a save may use, none may remain after a failure.
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"config.json"});
  // The change stays in memory for the rest of the run, and the next save
  // that can write does.
  EXPECT_EQ(store->Config().Sessions->size(), 200u);
  // The limit is gone, so saving again without setting anything must write the 200 sessions kept
  // in memory.
  ASSERT_TRUE(store->Save());
  EXPECT_EQ(ReadFileText(file), json::Encode(big));
}

TEST(UserConfigService, AnUnreadableFileIsSetAsideBeforeTheFirstSave) {
  struct Case {
    const char* name;
    std::string content;
    bool setAside;
  } cases[] = {
      {"not JSON", R"({"sessions":[{"id":"s1")", true},
      {"a value of the wrong type", R"({"sessions":[{"id":"s1"}],"defaultRemote":{"autoConnect":"yes"}})",
       true},
      {"a readable file", R"({"sessions":[{"id":"s1"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path file = tmp / "config.json";
    WriteFileText(file, c.content);
    std::ostringstream log;
    auto logger = std::make_shared<LoggerService>(3, &log, [] { return std::string("T"); });
    UserConfigService store(Defaults(), logger, file);
    (void)store.LoadConfig();

    model::UserConfig update;
    update.Sessions = std::vector{MakeSession("s2", "https://a.test")};
    ASSERT_TRUE(store.Update(update));
    ASSERT_TRUE(store.Update(update)) << "a second save";

    auto names = Names(tmp.path());
    auto saved = json::Decode<model::UserConfig>(ReadFileText(file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Sessions->back()->Id, "s2");
    if (!c.setAside) {
      EXPECT_EQ(names, std::vector<std::string>{"config.json"});
      EXPECT_EQ(log.str(), "");
      continue;
    }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "config.json");
    EXPECT_TRUE(names[1].starts_with("config.json.unreadable-")) << names[1];
    EXPECT_EQ(ReadFileText(tmp / names[1]), c.content);
    // One error line that says where the bytes went.
    std::string line = log.str();
    EXPECT_TRUE(line.starts_with("Ormelvik - T [ERROR : ")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_NE(line.find((tmp / names[1]).string()), std::string::npos) << line;
  }
}

// Dotfile managers keep the file as a link into a folder of their own: the
// link stays, the file it names gets each save, and bytes that could not be
// read are kept as bytes, not as another link to a file about to change.
TEST(UserConfigService, ALinkedFileStaysLinkedAndAnUnreadableOneIsKeptAsItsBytes) {
  struct Case {
    const char* name;
    std::string content;
    bool setAside;
  } cases[] = {
      {"a readable file", R"({"sessions":[{"id":"s1"}]})", false},
      {"not JSON", R"({"sessions":[{"id":"s1")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directories(tmp / "dotfiles");
    fs::create_directories(tmp / "ormelvik");
    const fs::path target = tmp / "dotfiles" / "config.json";
    const fs::path link = tmp / "ormelvik" / "config.json";
    WriteFileText(target, c.content);
    fs::create_symlink("../dotfiles/config.json", link);
    std::ostringstream log;
    auto logger = std::make_shared<LoggerService>(3, &log, [] { return std::string("T"); });
    UserConfigService store(Defaults(), logger, link);
    (void)store.LoadConfig();

    model::UserConfig update;
    update.Sessions = std::vector{MakeSession("s2", "https://a.test")};
    ASSERT_TRUE(store.Update(update));
    ASSERT_TRUE(store.Update(update)) << "a second save";

    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../dotfiles/config.json");
    auto saved = json::Decode<model::UserConfig>(ReadFileText(target));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Sessions->back()->Id, "s2");
    EXPECT_EQ(Names(tmp / "dotfiles"), std::vector<std::string>{"config.json"})
        << "a temporary file was left";
    auto names = Names(tmp / "ormelvik");
    if (!c.setAside) {
      EXPECT_EQ(names, std::vector<std::string>{"config.json"});
      continue;
    }
    ASSERT_EQ(names.size(), 2u);
    const fs::path kept = tmp / "ormelvik" / names[1];
    EXPECT_TRUE(names[1].starts_with("config.json.unreadable-")) << names[1];
    EXPECT_FALSE(fs::is_symlink(kept));
    EXPECT_TRUE(fs::is_regular_file(kept));
    EXPECT_EQ(ReadFileText(kept), c.content);
    EXPECT_NE(log.str().find(kept.string()), std::string::npos) << log.str();
  }
}

// Two writers change and save the configuration 30 times each while a reader keeps fetching it. No
// read may mix two configurations, and at the end the file must match the memory.
TEST(UserConfigService, OverlappingSavesAndReadsSeeWholeConfigurations) {
  TempDir tmp;
  fs::path file = tmp / "config.json";
  auto store = std::make_shared<UserConfigService>(Defaults(), nullptr, file);
  // Every configuration written holds three sessions carrying the same tag,
  // so a read that mixes two configurations shows two tags.
  auto tagged = [](int tag, bool withRemote) {
    model::UserConfig c;
    c.Sessions.emplace();
    for (int i = 0; i < 3; ++i)
      c.Sessions->push_back(MakeSession(std::to_string(i), "https://" + std::to_string(tag) + ".test"));
    if (withRemote) {
      c.DefaultRemote = std::make_shared<model::DefaultRemote>();
      c.DefaultRemote->BaseUrl = "https://" + std::to_string(tag) + ".test";
    }
    return c;
  };
  auto whole = [](const model::UserConfig& c) {
    if (!c.Sessions || c.Sessions->size() != 3) return false;
    for (const auto& s : *c.Sessions)
      if (s->BaseUrl != c.Sessions->front()->BaseUrl) return false;
    return true;
  };
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 30; ++i) {
        // The writers use the tags 0 to 29 and 100 to 129, so no two writes share a tag and a
        // mixture always shows.
        int tag = w * 100 + i;
        // Update is only ever given a session list.
        if (i % 2) (void)store->SetConfig(tagged(tag, true));
        else (void)store->Update(tagged(tag, false));
      }
    });
  // Encoding each result also reads the session records that are shared with the store, which lets
  // the thread sanitizer see a race on them.
  std::thread reader([&] {
    while (!done) {
      auto c = store->Config();
      // Before the first write the list is empty, which is a valid state and not a torn one.
      if (c.Sessions->size() && !whole(c)) ++torn;
      (void)json::Encode(c);
    }
  });
  // The order matters: the reader loops until `done` is set, so it has to be set after the writers
  // finish and before the reader is joined.
  for (auto& t : threads) t.join();
  done = true;
  reader.join();

  EXPECT_EQ(torn, 0);
  auto onDisk = json::Decode<model::UserConfig>(ReadFileText(file));
  ASSERT_TRUE(onDisk);
  EXPECT_TRUE(whole(*onDisk));
  // The file holds the last configuration made, not an older one.
  std::string written = ReadFileText(file);
  // Save returns the configuration that it saved. The file was read before this call, because the
  // save rewrites it and would hide an older state left by the overlapping saves.
  auto inMemory = store->Save();
  ASSERT_TRUE(inMemory);
  EXPECT_EQ(written, json::Encode(*inMemory));
}

}  // namespace
}  // namespace ormelvik::service
