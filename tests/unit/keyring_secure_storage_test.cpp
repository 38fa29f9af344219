// test-needs: keyring
// Runs against the gnome-keyring daemon of the private D-Bus session that
// scripts/in-test-session.sh starts.
#include "platform/keyring/keyring_secure_storage.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>

namespace ormelvik {
namespace {

// Items with these attributes, whatever their schema.
int CountItems(const std::string& service, const std::string& account) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attrs);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  int n = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return n;
}

class KeyringSecureStorageTest : public ::testing::Test {
 protected:
  // Each test process uses a service name of its own.
  const std::string service_ = "ormelvik-desktop-test-" + std::to_string(::getpid());
  KeyringSecureStorage storage_;
};

TEST_F(KeyringSecureStorageTest, WritesReplacesAndReadsOneItemPerServiceAndAccount) {
  EXPECT_FALSE(storage_.Get(service_, "token")) << "an item exists before any write";

  const std::string stored =
      R"({"token":{"access_token":"é\u003c","expiry":"0001-01-01T00:00:00Z"},"sessionId":"s"})";
  ASSERT_TRUE(storage_.Set(service_, "token", stored));
  auto got = storage_.Get(service_, "token");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, stored);

  ASSERT_TRUE(storage_.Set(service_, "token", "second"));
  EXPECT_EQ(storage_.Get(service_, "token").value_or("?"), "second");
  EXPECT_EQ(CountItems(service_, "token"), 1) << "a write added an item instead of replacing it";

  // The signed-out form: the item stays, with the empty text.
  ASSERT_TRUE(storage_.Set(service_, "token", ""));
  auto empty = storage_.Get(service_, "token");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(*empty, "");

  ASSERT_TRUE(storage_.Set(service_, "other", "x"));
  EXPECT_EQ(storage_.Get(service_, "token").value_or("?"), "");
  EXPECT_EQ(storage_.Get(service_, "other").value_or("?"), "x");
  EXPECT_FALSE(storage_.Get(service_ + "-else", "token"));
}

TEST_F(KeyringSecureStorageTest, FailsWithoutASecretServiceAndWritesNothingElsewhere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process whose session bus does not exist.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ormelvik-bus", 1);
        KeyringSecureStorage storage;
        auto set = storage.Set("ormelvik-desktop-test", "token", "secret");
        auto get = storage.Get("ormelvik-desktop-test", "token");
        std::exit(!set && !get ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ormelvik
