// test-sanitize: thread
#include "service/session_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "controller/session_bindings.hpp"
#include "core/json_mapping.hpp"
#include "service/config/default_user_config.hpp"
#include "support/temp_dir.hpp"

namespace ormelvik::service {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::TempDir;
using testing::WriteFileText;

// Member order matters: file is built from tmp, store from file, and sessions from store.
// Destruction runs the other way, so the temporary directory outlives the members that depend on
// it.
struct Registry {
  TempDir tmp;
  fs::path file = tmp / "ormelvik" / "config.json";
  std::shared_ptr<UserConfigService> store =
      std::make_shared<UserConfigService>(DefaultUserConfig("https://svc.test", "c"), nullptr, file);
  std::shared_ptr<SessionService> sessions = std::make_shared<SessionService>(store);

  // Writes the configuration file and runs the start-up load.
  void Start(const std::string& content) {
    fs::create_directories(file.parent_path());
    WriteFileText(file, content);
    // A failed ASSERT returns from Start only, not from the test that called it, which would then
    // go on with sessions not loaded.
    ASSERT_TRUE(store->LoadConfig());
    // Must follow LoadConfig, because the session list is taken from what the store has loaded.
    sessions->Load(Context::Background());
  }
};

TEST(SessionService, ListIsNullUntilTheStartUpLoadsIt) {
  Registry r;
  controller::SessionBindings bindings(r.sessions);
  // A list that was never loaded encodes as null, while one loaded without a configuration file
  // encodes as an empty array. Callers of the binding can therefore tell "not ready" from "no
  // sessions".
  EXPECT_EQ(json::Encode(*bindings.SessionList()), "null");
  EXPECT_FALSE(r.store->LoadConfig()) << "no file";
  r.sessions->Load(Context::Background());
  EXPECT_EQ(json::Encode(*bindings.SessionList()), "[]");
  EXPECT_EQ(r.sessions->Current(), nullptr);
}

TEST(SessionService, Lookups) {
  Registry r;
  r.Start(R"({"sessions":[)"
          R"({"id":"s1","user":{"email":"a@x.test"},"baseUrl":"https://one.test"},)"
          R"({"id":"s2","user":{"email":"a@x.test"},"baseUrl":"https://two.test"},)"
          R"({"id":"s3","user":null,"baseUrl":"https://one.test"},)"
          R"({"id":"s4","user":{"email":"A@x.test"},"baseUrl":"https://one.test"},)"
          R"({"id":"s5","user":{"email":"a@x.test"},"baseUrl":"https://one.test"},)"
          R"({"id":"s1","user":{"email":"b@x.test"},"baseUrl":"https://one.test"},)"
          R"({"id":"s7","user":{"email":""},"baseUrl":""})"
          R"(]})");
  // Each lookup names the list position it must find (-1: none).
  struct ById {
    const char* id;
    int want;
  } byId[] = {{"s1", 0}, {"s3", 2}, {"s7", 6}, {"S1", -1}, {"s1 ", -1}, {"", -1}, {"s9", -1}};
  struct ByAccount {
    const char* email;
    const char* baseUrl;
    int want;
  } byAccount[] = {
      {"a@x.test", "https://one.test", 0},  // the first of two matches
      {"a@x.test", "https://two.test", 1},  // same e-mail, other service
      {"A@x.test", "https://one.test", 3},  // letter case makes another account
      {"b@x.test", "https://one.test", 5},  {"a@x.test", "https://one.test/", -1},  // no URL normalisation
      {"a@x.test", "https://ONE.test", -1}, {"", "", 6},
      {"", "https://one.test", -1},  // a session without a user never matches
      {"c@x.test", "https://one.test", -1},
  };
  auto list = r.sessions->List();
  ASSERT_TRUE(list && list->size() == 7);
  auto at = [&](int i) { return i < 0 ? nullptr : (*list)[i]; };
  for (const auto& c : byId) EXPECT_EQ(r.sessions->Get(c.id), at(c.want)) << "Get " << c.id;
  for (const auto& c : byAccount)
    EXPECT_EQ(r.sessions->FindByEmailAndBaseUrl(c.email, c.baseUrl), at(c.want))
        << c.email << " " << c.baseUrl;
}

TEST(SessionService, TheListSharesItsRecordsWithTheStoreAndSavesThroughIt) {
  Registry r;
  r.Start(R"({"defaultRemote":{"baseUrl":"https://own.test","autoConnect":true},)"
          R"("sessions":[{"id":"s1","user":null,"baseUrl":"https://one.test"}]})");
  auto s1 = r.sessions->Get("s1");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(r.store->Config().Sessions->front(), s1);

  auto added = std::make_shared<model::Session>();
  added->Id = "s2";
  added->BaseUrl = "https://two.test";
  // A null session is ignored: the file written below holds just s1 and s2.
  r.sessions->Add(nullptr);
  r.sessions->Add(added);
  r.sessions->SetCurrent(added);
  // Added but not saved yet: the store still holds the old list.
  EXPECT_EQ(r.store->Config().Sessions->size(), 1u);
  r.sessions->Save();
  // The whole text is compared, so saving must keep defaultRemote, which the session code did not
  // touch. The absent oauth2Config is written as null, and the current session leaves no trace in
  // the file.
  EXPECT_EQ(ReadFileText(r.file),
            R"({"defaultRemote":{"oauth2Config":null,"baseUrl":"https://own.test","autoConnect":true},)"
            R"("sessions":[{"id":"s1","user":null,"baseUrl":"https://one.test"},)"
            R"({"id":"s2","user":null,"baseUrl":"https://two.test"}]})");
  EXPECT_EQ(r.store->Config().Sessions->back(), added);
}

TEST(SessionService, AChangeReplacesTheRecordEverywhereItIsHeld) {
  Registry r;
  r.Start(R"({"sessions":[{"id":"s1","user":{"email":"a@x.test"},"baseUrl":"https://one.test"},)"
          R"({"id":"s2","user":{"email":"b@x.test"},"baseUrl":"https://two.test"}]})");
  // SetCurrent hands back the session it was given, so before is the same record that the list
  // holds for s1.
  auto before = r.sessions->SetCurrent(r.sessions->Get("s1"));
  auto listBefore = r.sessions->List();

  // The account moved to another service.
  auto moved = r.sessions->Change(before, [](model::Session& s) { s.BaseUrl = "https://new.test"; });
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->BaseUrl, "https://new.test");
  EXPECT_EQ(moved->Id, "s1");
  // The copy is shallow: both records point to the same User. A callback that wants another e-mail
  // must install a new User, or it would also alter the record already handed out.
  EXPECT_EQ(moved->User, before->User);
  EXPECT_EQ(before->BaseUrl, "https://one.test") << "records handed out are never edited";
  EXPECT_EQ((*listBefore)[0], before) << "lists handed out are never edited";

  EXPECT_EQ(r.sessions->Current(), moved);
  EXPECT_EQ(r.sessions->Get("s1"), moved);
  EXPECT_EQ(r.sessions->List()->size(), 2u);
  // Unlike Add, which the store sees only after Save, replacing a record it already holds shows in
  // its configuration without saving.
  EXPECT_EQ(r.store->Config().Sessions->front(), moved) << "seen through the store at once";
  EXPECT_EQ(r.sessions->FindByEmailAndBaseUrl("a@x.test", "https://new.test"), moved);

  r.sessions->Save();
  auto onDisk = json::Decode<model::UserConfig>(ReadFileText(r.file));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ((*onDisk->Sessions)[0]->BaseUrl, "https://new.test");
  EXPECT_EQ((*onDisk->Sessions)[1]->BaseUrl, "https://two.test");
  // Changing a null session does nothing and returns null.
  EXPECT_EQ(r.sessions->Change(nullptr, [](model::Session&) {}), nullptr);
}

TEST(SessionService, AFailedSaveKeepsTheListInMemory) {
  Registry r;
  r.sessions->Load(Context::Background());
  // The configuration folder's place is taken by a plain file.
  WriteFileText(r.tmp / "ormelvik", "not a folder");
  auto s = std::make_shared<model::Session>();
  s->Id = "s1";
  r.sessions->Add(s);
  // With a plain file where the folder should be, nothing can be written, yet Save must return
  // normally and still pass the new list to the store's memory.
  r.sessions->Save();
  EXPECT_EQ(r.sessions->Get("s1"), s);
  EXPECT_EQ(r.store->Config().Sessions->size(), 1u);

  // Once the path is free, a second Save is enough to create the folder and write the session; it
  // need not be added again.
  fs::remove(r.tmp / "ormelvik");
  r.sessions->Save();
  EXPECT_EQ(ReadFileText(r.file), R"({"sessions":[{"id":"s1","user":null,"baseUrl":""}]})");
}

TEST(SessionService, OverlappingChangesAndReadsSeeWholeRecordsAndLists) {
  Registry r;
  r.sessions->Load(Context::Background());
  // Every record keeps its e-mail and base URL in step, so a torn record or
  // a record from a half-built list shows a mismatch.
  auto consistent = [](const SessionPtr& s) {
    return s && s->User && "https://" + s->User->Email == s->BaseUrl;
  };
  auto make = [](int n) {
    auto s = std::make_shared<model::Session>();
    s->Id = "s" + std::to_string(n);
    s->User = std::make_shared<model::User>();
    s->User->Email = std::to_string(n) + ".test";
    s->BaseUrl = "https://" + s->User->Email;
    return s;
  };
  // The threads share these two, so they are atomic; mismatches are only counted while threads run
  // and are asserted after the joins.
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) {
      // The session is made current before it joins the list, so the Change that follows has to
      // replace it in both places while readers look on.
      auto s = r.sessions->SetCurrent(make(i));
      r.sessions->Add(s);
      auto changed = r.sessions->Change(s, [i](model::Session& x) {
        // A fresh User is needed because the copy still shares the old one, which readers may be
        // using at this moment.
        x.User = std::make_shared<model::User>();
        x.User->Email = "moved" + std::to_string(i) + ".test";
        x.BaseUrl = "https://" + x.User->Email;
      });
      if (!consistent(changed)) ++bad;
      r.sessions->Save();
    }
    done = true;
  });
  auto readers = [&] {
    while (!done) {
      if (auto list = r.sessions->List())
        for (const auto& s : *list)
          if (!consistent(s)) ++bad;
      if (auto cur = r.sessions->Current(); cur && !consistent(cur)) ++bad;
      // Holds its own copy of the configuration, so the loop walks one list even if the writer
      // saves another meanwhile.
      auto effective = r.store->Config();
      for (const auto& s : *effective.Sessions)
        if (!consistent(s)) ++bad;
      (void)json::Encode(r.sessions->List());
      (void)r.sessions->FindByEmailAndBaseUrl("moved3.test", "https://moved3.test");
    }
  };
  std::thread reader1(readers), reader2(readers);
  // The writer ends first because it sets done, which the readers wait for. Joining all three
  // makes the count and the file final before they are checked.
  writer.join();
  reader1.join();
  reader2.join();

  EXPECT_EQ(bad, 0);
  auto onDisk = json::Decode<model::UserConfig>(ReadFileText(r.file));
  ASSERT_TRUE(onDisk && onDisk->Sessions);
  // One entry for each of the 40 passes shows that Change replaced records and did not append
  // them. The last Save follows the last Change, so each stored base URL must be a moved one.
  ASSERT_EQ(onDisk->Sessions->size(), 40u);
  for (const auto& s : *onDisk->Sessions) EXPECT_TRUE(s->BaseUrl.starts_with("https://moved"));
}

}  // namespace
}  // namespace ormelvik::service
