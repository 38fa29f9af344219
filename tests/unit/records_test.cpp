#include <gtest/gtest.h>

#include "core/json_mapping.hpp"
#include "dto/records.hpp"
#include "model/records.hpp"

namespace ormelvik {
namespace {

using model::UserConfig;

TEST(RecordsJson, WritesUserConfigInKeyOrder) {
  UserConfig c;
  EXPECT_EQ(json::Encode(c), R"({"sessions":null})");
  c.DefaultRemote = std::make_shared<model::DefaultRemote>();
  c.DefaultRemote->Oauth2Config = std::make_shared<model::Oauth2Config>(
      model::Oauth2Config{"https://a/<x>&", "t", "c", ""});
  c.DefaultRemote->BaseUrl = "https://b";
  c.Sessions.emplace();
  EXPECT_EQ(json::Encode(c),
            R"({"defaultRemote":{"oauth2Config":{"AuthURL":"https://a/\u003cx\u003e\u0026",)"
            R"("TokenURL":"t","ClientID":"c","Audience":""},"baseUrl":"https://b",)"
            R"("autoConnect":false},"sessions":[]})");
}

TEST(RecordsJson, ReadsCaseInsensitively) {
  auto c = json::Decode<model::Oauth2Config>(R"({"authurl":"a","TOKENURL":"t","clientId":"c"})");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->AuthURL, "a");
  EXPECT_EQ(c->TokenURL, "t");
  EXPECT_EQ(c->ClientID, "c");
}

TEST(RecordsJson, WrongTypeKeepsFieldAndReadsRest) {
  dto::Document d{"k", "f", 3};
  auto st = json::DecodeInto(R"({"fileSize":"x","filename":"g"})", d);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), R"(json: cannot read string as integer for key "fileSize")");
  EXPECT_EQ(d.FileSize, 3);
  EXPECT_EQ(d.Filename, "g");
}

TEST(RecordsJson, Numbers) {
  dto::Counter c{"n", 12, "u"};
  EXPECT_EQ(json::Encode(c), R"({"name":"n","value":12,"unit":"u"})");
  c.Value = 0.5;
  EXPECT_EQ(json::Encode(c), R"({"name":"n","value":0.5,"unit":"u"})");
  c.Value = 1e21;
  EXPECT_EQ(json::Encode(c), R"({"name":"n","value":1e+21,"unit":"u"})");
  c.Value = 1e-7;
  EXPECT_EQ(json::Encode(c), R"({"name":"n","value":1e-7,"unit":"u"})");
}

TEST(RecordsJson, TopLevelValues) {
  auto v = json::Decode<std::vector<std::string>>(R"(["a","b"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(json::Encode(std::string("a<b")), R"("a\u003cb")");
  EXPECT_EQ(model::NewConfig()->GetOS(), "linux");
  EXPECT_EQ(model::NewConfig()->GetVersion(), "0.4.1");
}

}  // namespace
}  // namespace ormelvik
