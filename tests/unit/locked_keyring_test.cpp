// test-sanitize: thread
// A keyring that asks for its password: gnome-keyring with its login
// collection locked, on a session bus of the test's own, with no dialog to
// unlock it or with one left open; and a Secret Service that never answers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <sstream>

#include "assembly/assembly.hpp"
#include "platform/keyring/keyring_secure_storage.hpp"
#include "support/leak_checks.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keyring.hpp"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;
using ormelvik::testing::HoldingPrompter;
using ormelvik::testing::PrivateBus;
using ormelvik::testing::SilentSecretService;
using ormelvik::testing::TestKeyring;

constexpr const char* kService = "ormelvik-desktop";
constexpr const char* kUser = "token";

// Waits (bounded) until `ready` holds; not a measure of time.
template <class F>
bool Eventually(F ready, std::chrono::milliseconds limit = 20s) {
  for (auto waited = 0ms; waited < limit; waited += 20ms) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

class LockedKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.Address().empty()) << "dbus-daemon did not start";
    bus_.UseForThisProcess();
    // GLib keeps a thread of its own for the session bus from its first
    // use on; the threads counted are the ones left after that.
    shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(shared_);
  }
  void TearDown() override {
    if (shared_) g_object_unref(shared_);
  }
  // The program as it is wired, over the keyring of this bus.
  std::unique_ptr<app::Program> Program(std::shared_ptr<SecureStorageInterface> secrets) {
    return std::make_unique<app::Program>(
        app::Build(app::Settings{"https://service.example", "cid", "http://127.0.0.1:9/repo.json", "0.4.1"},
                   {.shell = {Context::Background(), nullptr},
                    .logger = std::make_shared<service::LoggerService>(0, &log_),
                    .secrets = std::move(secrets),
                    .configFile = dir_ / "ormelvik" / "config.json"}));
  }

  PrivateBus bus_;
  GDBusConnection* shared_ = nullptr;
  ormelvik::testing::TempDir dir_;
  std::ostringstream log_;
};

// A locked keyring holding a stored sign-in, on this test's bus.
void StoreAndLock(TestKeyring& keyring) {
  ASSERT_TRUE(keyring.Running());
  KeyringSecureStorage direct;
  ASSERT_TRUE(direct.Set(kService, kUser, R"({"token":{"access_token":"a"},"sessionId":"s"})"));
  ASSERT_TRUE(keyring.Lock());
}

// Each case has a daemon of its own: gnome-keyring aborts when it is asked
// to unlock again after an unlock that found no dialog, a fault of the
// daemon that no client meets twice in one desktop session.
TEST_F(LockedKeyringTest, ALockedKeyringWithoutADialogEndsTheStartSignedOutAtOnce) {
  TestKeyring keyring(bus_);
  ASSERT_NO_FATAL_FAILURE(StoreAndLock(keyring));

  // No dialog on this desktop: the keyring cannot be unlocked, the start
  // goes on signed out.
  auto program = Program(nullptr);
  auto first = std::async(std::launch::async,
                          [&] { return app::RestoreSavedState(*program, Context::Background()); });
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(program->sessions->Current());
  EXPECT_EQ(program->authBindings->KeyringStatus(), "");
}

TEST_F(LockedKeyringTest, ALockedKeyringEndsTheStartSignedOutWhenTheUserSkipsItsDialog) {
  TestKeyring keyring(bus_);
  ASSERT_NO_FATAL_FAILURE(StoreAndLock(keyring));
  HoldingPrompter prompter(bus_);
  ASSERT_TRUE(prompter.Owned());
  const int baseline = ormelvik::testing::ThreadCount();
  auto program = Program(nullptr);
  EXPECT_EQ(program->authBindings->KeyringStatus(), "");
  auto restore = std::async(std::launch::async,
                            [&] { return app::RestoreSavedState(*program, Context::Background()); });
  ASSERT_TRUE(Eventually([&] { return prompter.Open(); })) << "no unlock dialog was asked for";
  ASSERT_TRUE(Eventually([&] { return program->authBindings->KeyringStatus() == "locked"; }));
  // The dialog may stay open as long as the user likes: nothing gives up
  // on the user's behalf while it could still be answered.
  EXPECT_EQ(restore.wait_for(200ms), std::future_status::timeout);

  ASSERT_TRUE(program->authBindings->KeyringSkip());
  ASSERT_EQ(restore.wait_for(20s), std::future_status::ready);
  auto restored = restore.get();
  ASSERT_FALSE(restored);
  EXPECT_NE(restored.error().Text().find("abandoned"), std::string::npos) << restored.error().Text();
  EXPECT_FALSE(program->sessions->Current());
  EXPECT_NE(program->authBindings->KeyringStatus(), "locked");
  EXPECT_EQ(prompter.Shown(), 1);
  // gnome-keyring 42 sometimes aborts (an assertion in its unlock queue)
  // when a prompt is given up; libsecret then never ends the call, which
  // returned all the same, and its thread is left to libsecret.
  if (keyring.Ended()) GTEST_SKIP() << "the keyring daemon aborted during the call; the call returned";
  EXPECT_TRUE(ormelvik::testing::WaitForThreadCount(baseline)) << "a thread stayed behind the keyring call";
}

TEST_F(LockedKeyringTest, AWriteThatWaitsOnTheDialogFailsWhenAbandonedAndLeavesNoThread) {
  TestKeyring keyring(bus_);
  ASSERT_TRUE(keyring.Running());
  KeyringSecureStorage storage;
  ASSERT_TRUE(storage.Set(kService, kUser, "before"));
  HoldingPrompter prompter(bus_);
  ASSERT_TRUE(prompter.Owned());
  ASSERT_TRUE(keyring.Lock());
  const int baseline = ormelvik::testing::ThreadCount();

  auto write = std::async(std::launch::async, [&] { return storage.Set(kService, kUser, "after"); });
  ASSERT_TRUE(Eventually([&] { return prompter.Open() && storage.Waiting(); }));
  storage.Abandon();
  ASSERT_EQ(write.wait_for(20s), std::future_status::ready);
  auto written = write.get();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "keyring call abandoned: the user went on without the keyring");
  EXPECT_FALSE(storage.Waiting());
  // gnome-keyring 42 sometimes aborts (an assertion in its unlock queue)
  // when a prompt is given up; libsecret then never ends the call, which
  // returned all the same, and its thread is left to libsecret.
  if (keyring.Ended()) GTEST_SKIP() << "the keyring daemon aborted during the call; the call returned";
  EXPECT_TRUE(ormelvik::testing::WaitForThreadCount(baseline)) << "a thread stayed behind the keyring call";
}

TEST_F(LockedKeyringTest, DestroyingTheStorageWhileACallWaitsOnTheDialogEndsTheCallAndEveryThread) {
  TestKeyring keyring(bus_);
  ASSERT_TRUE(keyring.Running());
  // GLib's own threads for libsecret start with its first call.
  ASSERT_TRUE(KeyringSecureStorage().Set(kService, kUser, "stored"));
  std::optional<HoldingPrompter> prompter(bus_);
  ASSERT_TRUE(prompter->Owned());
  ASSERT_TRUE(keyring.Lock());
  const int baseline = ormelvik::testing::ThreadCount();

  auto storage = std::make_unique<KeyringSecureStorage>();
  KeyringSecureStorage* reading = storage.get();
  auto read = std::async(std::launch::async, [reading] { return reading->Get(kService, kUser); });
  ASSERT_TRUE(Eventually([&] { return prompter->Open() && storage->Waiting(); }));
  // Whatever the daemon does with the dialog it was asked to give up (it
  // may answer, or abort and never answer), the storage goes and takes its
  // thread with it.
  storage.reset();
  const bool returned = read.wait_for(20s) == std::future_status::ready;
  // A call still waiting ends when its dialog goes: the case fails, and
  // does not hang.
  if (!returned) prompter.reset();
  ASSERT_TRUE(returned) << "the call went on waiting after its storage went";
  auto got = read.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "keyring call abandoned: the user went on without the keyring");
  EXPECT_TRUE(ormelvik::testing::WaitForThreadCount(baseline)) << "a thread stayed behind the storage";
}

TEST_F(LockedKeyringTest, AKeyringThatNeverAnswersIsGivenUpAtTheLimitWhenNoDialogCouldAnswer) {
  SilentSecretService silent(bus_);
  ASSERT_TRUE(silent.Owned());
  KeyringSecureStorage storage({.waitingAfter = 50ms, .limitWithoutDialog = 300ms});
  // GLib's own threads for libsecret start with its first call; each call
  // after it must leave none of its own.
  (void)storage.Get(kService, kUser);
  const int baseline = ormelvik::testing::ThreadCount();
  const std::string limit =
      "the keyring did not answer within 300 ms (locked, and no dialog could ask for its password)";
  auto got = storage.Get(kService, kUser);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), limit);
  auto set = storage.Set(kService, kUser, "x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Text(), limit);
  EXPECT_FALSE(storage.Waiting());
  EXPECT_TRUE(ormelvik::testing::WaitForThreadCount(baseline));
}

}  // namespace
}  // namespace ormelvik
