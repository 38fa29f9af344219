// test-sanitize: thread
// Several copies of the program (or several stores) share one configuration
// file: a save writes what this copy changed and keeps what the others wrote
// since it read the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/json_mapping.hpp"
#include "service/config/default_user_config.hpp"
#include "service/config/user_config_service.hpp"
#include "service/session_service.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace ormelvik::service {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::TempDir;
using testing::WriteFileText;

model::UserConfig Defaults() { return DefaultUserConfig("https://svc.test", "client-1"); }

model::SessionPtr MakeSession(std::string id, std::string baseUrl, std::string email = "") {
  auto s = std::make_shared<model::Session>();
  s->Id = std::move(id);
  s->BaseUrl = std::move(baseUrl);
  if (!email.empty()) {
    s->User = std::make_shared<model::User>();
    s->User->Email = std::move(email);
  }
  return s;
}

// "id baseUrl email" per session, in the list's order; "(absent)" for no list.
std::vector<std::string> Describe(const std::optional<std::vector<model::SessionPtr>>& sessions) {
  if (!sessions) return {"(absent)"};
  std::vector<std::string> out;
  for (const auto& s : *sessions)
    out.push_back(s->Id + " " + s->BaseUrl + " " + (s->User ? s->User->Email : "-"));
  return out;
}

std::vector<std::string> DescribeFile(const fs::path& file) {
  auto onDisk = json::Decode<model::UserConfig>(ReadFileText(file));
  if (!onDisk) return {"(unreadable) " + onDisk.error().Text()};
  return Describe(onDisk->Sessions);
}

// The stored list with `s` appended, as a sign-in hands it over.
model::UserConfig Adding(UserConfigService& store, model::SessionPtr s) {
  model::UserConfig update;
  update.Sessions = store.Config().Sessions;
  update.Sessions->push_back(std::move(s));
  return update;
}

// The stored list without the session `id`.
model::UserConfig Without(UserConfigService& store, const std::string& id) {
  model::UserConfig c = store.Config();
  c.DefaultRemote = nullptr;
  std::erase_if(*c.Sessions, [&](const model::SessionPtr& s) { return s->Id == id; });
  return c;
}

// The stored list with the session `id` replaced by an edited copy.
model::UserConfig Editing(UserConfigService& store, const std::string& id,
                          const std::function<void(model::Session&)>& edit) {
  model::UserConfig update;
  update.Sessions = store.Config().Sessions;
  for (auto& s : *update.Sessions) {
    if (s->Id != id) continue;
    s = std::make_shared<model::Session>(*s);
    edit(*s);
  }
  return update;
}

TEST(SharedConfigFile, ASaveKeepsWhatAnotherStoreWroteSinceItsRead) {
  const std::string kXY =
      R"({"sessions":[{"id":"x","user":{"email":"x@a.test"},"baseUrl":"https://a.test"},)"
      R"({"id":"y","user":null,"baseUrl":"https://a.test"}]})";
  const std::string kX =
      R"({"sessions":[{"id":"x","user":{"email":"x@a.test"},"baseUrl":"https://a.test"}]})";
  using Step = std::function<Result<model::UserConfig>(UserConfigService&)>;
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at start
    bool linked;                      // the file is a link into another folder
    Step first, second;               // each by its own store, both having read the file
    std::vector<std::string> want;
    std::string wantRemote = "";  // base URL of the stored default remote, "" for none
  } cases[] = {
      {"each adds a session",
       kX,
       false,
       [](auto& s) { return s.Update(Adding(s, MakeSession("a", "https://a.test", "a@a.test"))); },
       [](auto& s) { return s.Update(Adding(s, MakeSession("b", "https://b.test", "b@b.test"))); },
       {"x https://a.test x@a.test", "a https://a.test a@a.test", "b https://b.test b@b.test"}},
      {"each adds a session to a linked file",
       kX,
       true,
       [](auto& s) { return s.Update(Adding(s, MakeSession("a", "https://a.test", "a@a.test"))); },
       [](auto& s) { return s.Update(Adding(s, MakeSession("b", "https://b.test", "b@b.test"))); },
       {"x https://a.test x@a.test", "a https://a.test a@a.test", "b https://b.test b@b.test"}},
      {"each adds a session, no file at start",
       std::nullopt,
       false,
       [](auto& s) { return s.Update(Adding(s, MakeSession("a", "https://a.test", "a@a.test"))); },
       [](auto& s) { return s.Update(Adding(s, MakeSession("b", "https://b.test", "b@b.test"))); },
       {"a https://a.test a@a.test", "b https://b.test b@b.test"}},
      {"a session removed here stays removed",
       kXY,
       false,
       [](auto& s) { return s.Update(Adding(s, MakeSession("a", "https://a.test"))); },
       [](auto& s) { return s.SetConfig(Without(s, "x")); },
       {"y https://a.test -", "a https://a.test -"}},
      {"a session the other removed stays removed",
       kXY,
       false,
       [](auto& s) { return s.SetConfig(Without(s, "x")); },
       [](auto& s) { return s.Update(Adding(s, MakeSession("b", "https://b.test"))); },
       {"y https://a.test -", "b https://b.test -"}},
      {"a session the other removed that this one changed stays",
       kXY,
       false,
       [](auto& s) { return s.SetConfig(Without(s, "x")); },
       [](auto& s) { return s.Update(Editing(s, "x", [](auto& x) { x.BaseUrl = "https://moved.test"; })); },
       {"y https://a.test -", "x https://moved.test x@a.test"}},
      {"a list cleared here keeps what the other added since",
       kX,
       false,
       [](auto& s) { return s.Update(Adding(s, MakeSession("a", "https://a.test"))); },
       [](auto& s) { return s.SetConfig(model::UserConfig{}); },
       {"a https://a.test -"}},
      {"a list cleared here with nothing added since",
       kX,
       false,
       [](auto& s) { return s.Update(model::UserConfig{}); },
       [](auto& s) { return s.SetConfig(model::UserConfig{}); },
       {"(absent)"}},
      {"both changed one session: each keeps what it changed",
       kX,
       false,
       [](auto& s) { return s.Update(Editing(s, "x", [](auto& x) { x.BaseUrl = "https://moved.test"; })); },
       [](auto& s) {
         return s.Update(Editing(s, "x", [](auto& x) {
           x.User = std::make_shared<model::User>();
           x.User->Email = "new@a.test";
         }));
       },
       {"x https://moved.test new@a.test"}},
      {"both changed one field: the later save wins",
       kX,
       false,
       [](auto& s) { return s.Update(Editing(s, "x", [](auto& x) { x.BaseUrl = "https://one.test"; })); },
       [](auto& s) { return s.Update(Editing(s, "x", [](auto& x) { x.BaseUrl = "https://two.test"; })); },
       {"x https://two.test x@a.test"}},
      {"a default remote stored by the other stays",
       kX,
       false,
       [](auto& s) {
         model::UserConfig c = s.Config();
         c.DefaultRemote = std::make_shared<model::DefaultRemote>();
         c.DefaultRemote->BaseUrl = "https://own.test";
         return s.SetConfig(c);
       },
       [](auto& s) { return s.Update(Adding(s, MakeSession("b", "https://b.test"))); },
       {"x https://a.test x@a.test", "b https://b.test -"},
       "https://own.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path file = tmp / "ormelvik" / "config.json";
    fs::path target = c.linked ? tmp / "dotfiles" / "config.json" : file;
    fs::create_directories(file.parent_path());
    fs::create_directories(target.parent_path());
    if (c.file) WriteFileText(target, *c.file);
    if (c.linked) fs::create_symlink("../dotfiles/config.json", file);

    UserConfigService one(Defaults(), nullptr, file), two(Defaults(), nullptr, file);
    EXPECT_EQ(one.LoadConfig().has_value(), c.file.has_value());
    EXPECT_EQ(two.LoadConfig().has_value(), c.file.has_value());
    auto first = c.first(one);
    ASSERT_TRUE(first) << first.error().Text();
    auto second = c.second(two);
    ASSERT_TRUE(second) << second.error().Text();

    EXPECT_EQ(DescribeFile(target), c.want);
    // The store that saved last holds what it wrote (an absent list shows
    // as the defaults' empty one).
    const bool absent = c.want == std::vector<std::string>{"(absent)"};
    EXPECT_EQ(Describe(two.Config().Sessions), absent ? std::vector<std::string>{} : c.want);
    auto stored = json::Decode<model::UserConfig>(ReadFileText(target));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->DefaultRemote ? stored->DefaultRemote->BaseUrl : "", c.wantRemote);
    if (c.linked) {
      EXPECT_TRUE(fs::is_symlink(file));
      EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
          << "a temporary file was left beside the target";
    }
  }
}

// A sign-in's road: the registry adds the session and saves; the other
// copy's accounts show in its list after the save and stay in the file.
TEST(SharedConfigFile, RegistriesOfTwoCopiesKeepBothCopiesAccounts) {
  TempDir tmp;
  fs::path file = tmp / "ormelvik" / "config.json";
  struct Copy {
    std::shared_ptr<UserConfigService> store;
    std::shared_ptr<SessionService> sessions;
  };
  auto start = [&] {
    Copy c{std::make_shared<UserConfigService>(Defaults(), nullptr, file), nullptr};
    c.sessions = std::make_shared<SessionService>(c.store);
    (void)c.store->LoadConfig();
    c.sessions->Load(Context::Background());
    return c;
  };
  Copy one = start(), two = start();
  one.sessions->Add(MakeSession("s1", "https://a.test", "one@a.test"));
  one.sessions->Save();
  two.sessions->Add(MakeSession("s2", "https://a.test", "two@a.test"));
  two.sessions->Save();
  EXPECT_NE(two.sessions->Get("s1"), nullptr) << "the other copy's account shows after a save";
  one.sessions->SetCurrent(one.sessions->Get("s1"));
  auto moved =
      one.sessions->Change(one.sessions->Current(), [](auto& s) { s.BaseUrl = "https://moved.test"; });
  one.sessions->Save();
  EXPECT_EQ(one.sessions->Current(), moved);

  const std::vector<std::string> want = {"s1 https://moved.test one@a.test",
                                         "s2 https://a.test two@a.test"};
  EXPECT_EQ(DescribeFile(file), want);
  EXPECT_EQ(Describe(one.sessions->List()), want);
  EXPECT_EQ(Describe(one.store->Config().Sessions), want);
  EXPECT_EQ(one.sessions->Get("s2"), one.store->Config().Sessions->back())
      << "the registry and the store hold the same records";
}

constexpr int kCopies = 4;
constexpr int kSignInsEach = 5;

std::vector<std::string> AllSignIns() {
  std::vector<std::string> want;
  for (int copy = 0; copy < kCopies; ++copy)
    for (int i = 0; i < kSignInsEach; ++i)
      want.push_back("c" + std::to_string(copy) + "-" + std::to_string(i));
  std::sort(want.begin(), want.end());
  return want;
}

std::vector<std::string> IdsInFile(const fs::path& file) {
  std::vector<std::string> ids;
  auto onDisk = json::Decode<model::UserConfig>(ReadFileText(file));
  if (!onDisk || !onDisk->Sessions) return {"(no list)"};
  for (const auto& s : *onDisk->Sessions) ids.push_back(s->Id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Every copy reads the file before any of them saves, then all sign in at
// once, two sign-ins at a time within each copy: the file ends with every
// account, and each copy's list with its own.
TEST(SharedConfigFile, OverlappingSignInsOfStoresOnThreadsAllStay) {
  constexpr int kThreadsEach = 2;
  TempDir tmp;
  fs::path file = tmp / "ormelvik" / "config.json";
  struct Copy {
    std::shared_ptr<UserConfigService> store;
    std::shared_ptr<SessionService> sessions;
  };
  std::vector<Copy> copies;
  for (int copy = 0; copy < kCopies; ++copy) {
    auto store = std::make_shared<UserConfigService>(Defaults(), nullptr, file);
    copies.push_back({store, std::make_shared<SessionService>(store)});
    (void)store->LoadConfig();
    copies.back().sessions->Load(Context::Background());
  }
  std::barrier allReady(kCopies * kThreadsEach);
  std::vector<std::thread> threads;
  std::vector<std::string> want;
  for (int copy = 0; copy < kCopies; ++copy)
    for (int t = 0; t < kThreadsEach; ++t) {
      std::string prefix = "c" + std::to_string(copy) + "t" + std::to_string(t) + "-";
      for (int i = 0; i < kSignInsEach; ++i) want.push_back(prefix + std::to_string(i));
      threads.emplace_back([&, copy, prefix] {
        allReady.arrive_and_wait();
        for (int i = 0; i < kSignInsEach; ++i) {
          copies[copy].sessions->Add(MakeSession(prefix + std::to_string(i), "https://a.test"));
          copies[copy].sessions->Save();
        }
      });
    }
  for (auto& t : threads) t.join();
  std::sort(want.begin(), want.end());
  EXPECT_EQ(IdsInFile(file), want);
  for (int copy = 0; copy < kCopies; ++copy) {
    SCOPED_TRACE(copy);
    auto listed = copies[copy].sessions->List();
    ASSERT_TRUE(listed);
    for (int t = 0; t < kThreadsEach; ++t)
      for (int i = 0; i < kSignInsEach; ++i) {
        std::string id = "c" + std::to_string(copy) + "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_NE(copies[copy].sessions->Get(id), nullptr) << id;
      }
  }
}

// The same with copies of a real program, each a process of its own.
TEST(SharedConfigFile, OverlappingSignInsOfSeveralProcessesAllStay) {
  TempDir tmp;
  fs::path file = tmp / "ormelvik" / "config.json";
  struct Child {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
  };
  std::vector<Child> children;
  for (int copy = 0; copy < kCopies; ++copy) {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string prefix = "c" + std::to_string(copy) + "-";
    std::string count = std::to_string(kSignInsEach);
    std::string path = file.string();
    char* argv[] = {const_cast<char*>(ORMELVIK_CONFIG_SAVER), path.data(), prefix.data(), count.data(),
                    nullptr};
    Child c;
    int spawned = posix_spawn(&c.pid, ORMELVIK_CONFIG_SAVER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    c.toChild = in[1];
    c.fromChild = out[0];
    children.push_back(c);
    ASSERT_EQ(spawned, 0) << ORMELVIK_CONFIG_SAVER;
  }
  // Each says once it has read the file; then all go at once.
  for (auto& c : children) {
    char said = 0;
    EXPECT_EQ(::read(c.fromChild, &said, 1), 1);
    EXPECT_EQ(said, 'r');
  }
  for (auto& c : children) {
    EXPECT_EQ(::write(c.toChild, "g", 1), 1);
    ::close(c.toChild);
  }
  for (auto& c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::close(c.fromChild);
  }
  EXPECT_EQ(IdsInFile(file), AllSignIns());
}

}  // namespace
}  // namespace ormelvik::service
