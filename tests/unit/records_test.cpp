#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/json_mapping.hpp"
#include "dto/records.hpp"
#include "model/records.hpp"

namespace ormelvik {
namespace {

using model::DefaultRemote;
using model::Oauth2Config;
using model::Session;
using model::UserConfig;

// Makes a new session with its own user on each call, so two calls share nothing. The base URL and
// the organization are fixed and reappear in the expected texts.
std::shared_ptr<Session> MakeSession(std::string id, std::string email) {
  auto s = std::make_shared<Session>();
  s->Id = std::move(id);
  s->BaseUrl = "https://a.example";
  s->User = std::make_shared<model::User>();
  s->User->Email = std::move(email);
  s->User->Organization = {7, "Org", "Desc", "logo.png"};
  return s;
}

// The compiled-in defaults as the configuration store builds them.
UserConfig Defaults() {
  // All records are newly made on each call, so a test may change them freely.
  UserConfig d;
  d.DefaultRemote = std::make_shared<DefaultRemote>();
  d.DefaultRemote->Oauth2Config = std::make_shared<Oauth2Config>(
      Oauth2Config{"https://d/auth", "https://d/token", "default-client", "https://d"});
  d.DefaultRemote->BaseUrl = "https://d";
  d.DefaultRemote->AutoConnect = true;
  // Makes the list present but empty. Without this it would be absent and be written as null
  // instead of [].
  d.Sessions.emplace();
  return d;
}

// One record to write, with the exact text expected.
struct WriteCase {
  const char* name;
  // A function rather than a value, because the cases write records of different types and one
  // table must hold them all.
  std::function<std::string()> encode;
  std::string want;
};

TEST(RecordsJson, WritesKeysInFieldOrderCompact) {
  const WriteCase cases[] = {
      {"user config without remote or sessions", [] { return json::Encode(UserConfig{}); },
       R"({"sessions":null})"},
      {"user config with empty remote and empty list",
       [] {
         UserConfig c;
         c.DefaultRemote = std::make_shared<DefaultRemote>();
         c.Sessions.emplace();
         return json::Encode(c);
       },
       R"({"defaultRemote":{"oauth2Config":null,"baseUrl":"","autoConnect":false},"sessions":[]})"},
      {"full user config",
       [] {
         UserConfig c = Defaults();
         c.Sessions->push_back(MakeSession("s1", "a@b.c"));
         c.Sessions->push_back(std::make_shared<Session>(Session{"s2", nullptr, "https://e"}));
         return json::Encode(c);
       },
       R"({"defaultRemote":{"oauth2Config":{"AuthURL":"https://d/auth",)"
       R"("TokenURL":"https://d/token","ClientID":"default-client","Audience":"https://d"},)"
       R"("baseUrl":"https://d","autoConnect":true},"sessions":[{"id":"s1","user":)"
       R"({"email":"a@b.c","organization":{"id":7,"name":"Org","description":"Desc",)"
       R"("logoImageName":"logo.png"}},"baseUrl":"https://a.example"},)"
       R"({"id":"s2","user":null,"baseUrl":"https://e"}]})"},
      {"oauth2 settings use their field names as keys",
       [] { return json::Encode(Oauth2Config{"a", "t", "c", "u"}); },
       R"({"AuthURL":"a","TokenURL":"t","ClientID":"c","Audience":"u"})"},
      {"cancelled link creation",
       [] { return json::Encode(dto::CreatedLinkResponse{"canceled", nullptr, nullptr}); },
       R"({"status":"canceled","data":null,"error":null})"},
      {"successful link creation",
       [] {
         auto data = std::make_shared<dto::CreatedLink>(
             dto::CreatedLink{"https://l/x", "see https://l/x", 1234.5, 12,
                              std::vector<dto::Counter>{{"trees", 0.25, "u"}}});
         return json::Encode(dto::CreatedLinkResponse{"success", data, nullptr});
       },
       R"({"status":"success","data":{"url":"https://l/x","text":"see https://l/x",)"
       R"("userCarbon":1234.5,"sparedCarbon":12,"counters":[{"name":"trees","value":0.25,"unit":"u"}]},)"
       R"("error":null})"},
      {"link without counters", [] { return json::Encode(dto::CreatedLink{"u", "t", 0, 0, std::nullopt}); },
       R"({"url":"u","text":"t","userCarbon":0,"sparedCarbon":0,"counters":null})"},
      {"failed link creation",
       [] {
         auto err = std::make_shared<dto::ErrorDTO>(dto::ErrorDTO{413, "TooLarge", "too big", "T"});
         return json::Encode(dto::CreatedLinkResponse{"error", nullptr, err});
       },
       R"({"status":"error","data":null,"error":{"status":413,"class":"TooLarge","detail":"too big","title":"T"}})"},
      {"link request",
       [] {
         dto::CreateLink c{std::vector<dto::Document>{{"file1", "a.pdf", 10}, {"file2", "b", 0}}, 3};
         return json::Encode(c);
       },
       R"({"documents":[{"key":"file1","filename":"a.pdf","fileSize":10},)"
       R"({"key":"file2","filename":"b","fileSize":0}],"recipientCount":3})"},
      {"link request without documents", [] { return json::Encode(dto::CreateLink{}); },
       R"({"documents":null,"recipientCount":0})"},
      {"sign-in options", [] { return json::Encode(dto::LoginOptions{"id-1", "https://x"}); },
       R"({"sId":"id-1","baseUrl":"https://x"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.want) << c.name;
}

TEST(RecordsJson, EscapesInsideStrings) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"back\\slash\ttab\nline\rret", R"("back\\slash\ttab\nline\rret")"},
      {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
      {"élan — 日本 🙂", "\"élan — 日本 🙂\""},
      // Bytes that are not UTF-8 become the replacement character.
      {"a\xff"
       "b\xc3",
       R"("a\ufffdb\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(json::Encode(c.in), c.want) << c.in;
  // Keys go through the same escaping.
  json::OrderedJson j;
  j["<k>"] = 1;
  EXPECT_EQ(json::Dump(j), R"({"\u003ck\u003e":1})");
}

// A double is written with the fewest digits that read back as the same value. Plain decimals go
// up to 1e20 and down to 0.000001; from 1e21 upwards and at 1e-7 the exponent form is used.
// Negative zero loses its sign, and NaN and infinity become null, since JSON has no numbers for
// them.
TEST(RecordsJson, WritesNumbersAsAReaderExpects) {
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {12, "12"},
      {-1.5, "-1.5"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234567.125, "1234567.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string text = json::Encode(c.v);
    EXPECT_EQ(text, c.want) << c.v;
    // Values written as null have no number to read back. Negative zero passes the comparison
    // below because it equals zero.
    if (std::isfinite(c.v)) {
      auto back = json::Decode<double>(text);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(*back, c.v) << text;
    }
  }
  // A float is written at its own precision. Widened to double first, it would show as
  // 0.10000000149011612.
  EXPECT_EQ(json::Encode(0.1f), "0.1");
  // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
  // integer, even with a minus sign before it.
  EXPECT_EQ(json::Encode(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
}

// A text to read over an existing document. The expected record applies to failed reads too, since
// these may still change some fields.
struct ReadCase {
  const char* name;
  const char* text;
  dto::Document want;
  const char* error;  // nullptr: the read succeeds
};

TEST(RecordsJson, ReadsFieldsByTheRules) {
  const dto::Document before{"k", "f", 3};
  const ReadCase cases[] = {
      {"keys in any letter case", R"({"KEY":"a","FileName":"b","filesize":4})", {"a", "b", 4}, nullptr},
      {"missing keys keep fields", R"({"filename":"g"})", {"k", "g", 3}, nullptr},
      {"unknown keys ignored", R"({"other":[1,{"x":2}],"key":"z"})", {"z", "f", 3}, nullptr},
      {"null leaves a plain field", R"({"key":null,"fileSize":null})", {"k", "f", 3}, nullptr},
      {"null document changes nothing", "null", {"k", "f", 3}, nullptr},
      {"later key of the same field wins", R"({"key":"a","KEY":"b"})", {"b", "f", 3}, nullptr},
      {"smallest integer", R"({"fileSize":-9223372036854775808})", {"k", "f", INT64_MIN}, nullptr},
      {"wrong type keeps the field and reads the rest",
       R"({"fileSize":"x","filename":"g"})",
       {"k", "g", 3},
       R"(json: cannot read string as integer for key "fileSize")"},
      {"first error wins",
       R"({"key":1,"fileSize":true,"filename":"g"})",
       {"k", "g", 3},
       R"(json: cannot read number as string for key "key")"},
      {"fraction for an integer",
       R"({"fileSize":1.5})",
       {"k", "f", 3},
       R"(json: cannot read number as integer for key "fileSize")"},
      {"integer too large",
       R"({"fileSize":9223372036854775808})",
       {"k", "f", 3},
       R"(json: cannot read number out of range as integer for key "fileSize")"},
      {"not an object", R"([1,2])", {"k", "f", 3}, "json: cannot read array as object"},
      {"malformed changes nothing",
       R"({"key":"z","fileSize":)",
       {"k", "f", 3},
       "json: unexpected end of input"},
      {"trailing garbage", R"({"key":"z"} x)", {"k", "f", 3}, "json: syntax error at byte 13"},
      {"empty text", "", {"k", "f", 3}, "json: unexpected end of input"},
  };
  for (const auto& c : cases) {
    dto::Document d = before;
    auto st = json::DecodeInto(c.text, d);
    if (c.error) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Text(), c.error) << c.name;
    } else {
      EXPECT_TRUE(st) << c.name << ": " << st.error().Text();
    }
    EXPECT_EQ(d.Key, c.want.Key) << c.name;
    EXPECT_EQ(d.Filename, c.want.Filename) << c.name;
    EXPECT_EQ(d.FileSize, c.want.FileSize) << c.name;
  }
}

TEST(RecordsJson, Oauth2ConfigReadsItsKeysInAnyCase) {
  for (const char* text : {R"({"AuthURL":"a","TokenURL":"t","ClientID":"c","Audience":"u"})",
                           R"({"authurl":"a","tokenurl":"t","clientid":"c","audience":"u"})",
                           R"({"authUrl":"a","tokenUrl":"t","clientId":"c","AUDIENCE":"u"})"}) {
    auto c = json::Decode<Oauth2Config>(text);
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(json::Encode(*c), R"({"AuthURL":"a","TokenURL":"t","ClientID":"c","Audience":"u"})") << text;
  }
}

TEST(RecordsJson, ListsAndOptionalRecords) {
  auto s1 = MakeSession("s1", "a@b.c");
  const struct {
    const char* name;
    const char* text;
    const char* want;  // the configuration written after the read
    const char* error;
  } cases[] = {
      {"missing keys keep both", "{}",
       R"({"defaultRemote":{"oauth2Config":{"AuthURL":"x","TokenURL":"","ClientID":"","Audience":""},)"
       R"("baseUrl":"https://d","autoConnect":true},"sessions":[{"id":"s1","user":{"email":"a@b.c",)"
       R"("organization":{"id":7,"name":"Org","description":"Desc","logoImageName":"logo.png"}},)"
       R"("baseUrl":"https://a.example"}]})",
       nullptr},
      {"null makes both absent", R"({"defaultRemote":null,"sessions":null})", R"({"sessions":null})",
       nullptr},
      {"empty list is present", R"({"defaultRemote":null,"sessions":[]})", R"({"sessions":[]})", nullptr},
      {"missing keys of a present record keep its fields",
       R"({"defaultRemote":{"baseUrl":"https://n"},"sessions":[{"id":"n"}]})",
       R"({"defaultRemote":{"oauth2Config":{"AuthURL":"x","TokenURL":"","ClientID":"","Audience":""},)"
       R"("baseUrl":"https://n","autoConnect":true},"sessions":[{"id":"n","user":null,"baseUrl":""}]})",
       nullptr},
      {"null entries of a list", R"({"defaultRemote":null,"sessions":[null,{"user":null}]})",
       R"({"sessions":[null,{"id":"","user":null,"baseUrl":""}]})", nullptr},
      {"wrong types keep both", R"({"defaultRemote":"https://n","sessions":{"id":"n"}})",
       R"({"defaultRemote":{"oauth2Config":{"AuthURL":"x","TokenURL":"","ClientID":"","Audience":""},)"
       R"("baseUrl":"https://d","autoConnect":true},"sessions":[{"id":"s1","user":{"email":"a@b.c",)"
       R"("organization":{"id":7,"name":"Org","description":"Desc","logoImageName":"logo.png"}},)"
       R"("baseUrl":"https://a.example"}]})",
       R"(json: cannot read string as object for key "defaultRemote")"},
      {"error inside a list names the path",
       R"({"defaultRemote":null,"sessions":[{"id":"a"},{"user":{"organization":{"id":"7"}}}]})",
       R"({"sessions":[{"id":"a","user":null,"baseUrl":""},{"id":"","user":{"email":"",)"
       R"("organization":{"id":0,"name":"","description":"","logoImageName":""}},"baseUrl":""}]})",
       R"(json: cannot read string as integer for key "sessions.user.organization.id")"},
  };
  for (const auto& c : cases) {
    UserConfig cfg;
    cfg.DefaultRemote = std::make_shared<DefaultRemote>();
    cfg.DefaultRemote->Oauth2Config = std::make_shared<Oauth2Config>(Oauth2Config{"x", "", "", ""});
    cfg.DefaultRemote->BaseUrl = "https://d";
    cfg.DefaultRemote->AutoConnect = true;
    cfg.Sessions.emplace({s1});
    auto st = json::DecodeInto(c.text, cfg);
    if (c.error) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Text(), c.error) << c.name;
    } else {
      EXPECT_TRUE(st) << c.name << ": " << st.error().Text();
    }
    EXPECT_EQ(json::Encode(cfg), c.want) << c.name;
  }
  // No read changed the session that the configuration shared.
  EXPECT_EQ(s1->Id, "s1");
  EXPECT_EQ(s1->User->Email, "a@b.c");
}

TEST(RecordsJson, ReadingNeverChangesARecordSharedElsewhere) {
  UserConfig cfg = Defaults();
  auto remote = cfg.DefaultRemote;
  auto oauth = remote->Oauth2Config;
  auto st =
      json::DecodeInto(R"({"defaultRemote":{"baseUrl":"https://n","oauth2Config":{"ClientID":"c"}}})", cfg);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(cfg.DefaultRemote->BaseUrl, "https://n");
  EXPECT_EQ(cfg.DefaultRemote->Oauth2Config->ClientID, "c");
  EXPECT_EQ(cfg.DefaultRemote->Oauth2Config->AuthURL, "https://d/auth");
  EXPECT_EQ(remote->BaseUrl, "https://d");
  EXPECT_EQ(oauth->ClientID, "default-client");
}

// The text is already in the form the encoder gives: escaped < and &, 1e+21 with its sign, and -3
// without a point. Only then can it come back byte for byte; other spellings of the same values
// would be read but written differently.
TEST(RecordsJson, ReadsAFreshRecordAndWritesItBackUnchanged) {
  const std::string text =
      R"({"status":"success","data":{"url":"https://l/\u003cx\u003e","text":"a \u0026 b",)"
      R"("userCarbon":1e+21,"sparedCarbon":0.5,"counters":[{"name":"n","value":-3,"unit":"g"}]},)"
      R"("error":null})";
  auto r = json::Decode<dto::CreatedLinkResponse>(text);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Data->Url, "https://l/<x>");
  EXPECT_EQ(r->Data->UserCarbon, 1e21);
  EXPECT_EQ(r->Data->Counters->at(0).Value, -3);
  EXPECT_EQ(json::Encode(*r), text);

  // An empty object gives neither a remote nor a session list. The compiled-in defaults come in by
  // merging, not by reading.
  auto fresh = json::Decode<UserConfig>("{}");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->DefaultRemote);
  EXPECT_FALSE(fresh->Sessions);
}

// With no key around the value, the messages end after the type and name no key.
TEST(RecordsJson, TopLevelValues) {
  auto list = json::Decode<std::vector<std::string>>(R"(["a","b<"])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"a", "b<"}));
  EXPECT_EQ(json::Encode(*list), R"(["a","b\u003c"])");

  auto text = json::Decode<std::string>(R"("x\u0026y")");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "x&y");

  // The last number is 2 to the power of 32. It is a valid integer, but too large for the 32-bit
  // int asked for.
  const struct {
    const char* text;
    const char* error;
  } failing[] = {
      {"1.5", "json: cannot read number as integer"},
      {"\"1\"", "json: cannot read string as integer"},
      {"4294967296", "json: cannot read number out of range as integer"},
  };
  for (const auto& f : failing) {
    auto n = json::Decode<int>(f.text);
    ASSERT_FALSE(n) << f.text;
    EXPECT_EQ(n.error().Text(), f.error) << f.text;
  }
  // The brackets balance, so depth is the only reason to refuse. The reader must return an error
  // here instead of using up the stack.
  auto deep = json::Decode<json::OrderedJson>(std::string(20000, '[') + std::string(20000, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "json: nesting too deep");
  // Beyond the largest double, about 1.8e308. This is refused as a number, not as a mismatch with
  // the wanted type.
  auto huge = json::Decode<double>("1e400");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Text(), "json: number out of range");
  // The second element fails, and the message tells neither its position nor its value.
  auto elems = json::Decode<std::vector<std::int64_t>>(R"([1,"2",3])");
  ASSERT_FALSE(elems);
  EXPECT_EQ(elems.error().Text(), "json: cannot read string as integer");
}

// A record of the kind other components declare: omitted-when-empty keys,
// an optional record by value, small numbers.
struct Probe {
  // Has no omit rule, so it is written even when empty, unlike the next field.
  std::string Always;
  std::string Maybe;
  std::optional<dto::Counter> Count;
  // An int, so that numbers which fit 64 bits but not 32 can be tried. Zero counts as empty and
  // drops the key.
  int Small = 0;
  // A float without an omit rule: zero is written.
  float Ratio = 0;

  static constexpr auto JsonFields() {
    return std::tuple{
        json::Key("always", &Probe::Always), json::Key("maybe", &Probe::Maybe, json::Omit::WhenEmpty),
        json::Key("count", &Probe::Count, json::Omit::WhenNull),
        json::Key("small", &Probe::Small, json::Omit::WhenEmpty), json::Key("ratio", &Probe::Ratio)};
  }
};

TEST(RecordsJson, OmittedKeysAndValueOptionals) {
  EXPECT_EQ(json::Encode(Probe{}), R"({"always":"","ratio":0})");
  Probe p{"a", "m", dto::Counter{"n", 1, "u"}, -2, 0.25f};
  EXPECT_EQ(
      json::Encode(p),
      R"({"always":"a","maybe":"m","count":{"name":"n","value":1,"unit":"u"},"small":-2,"ratio":0.25})");
  ASSERT_TRUE(json::DecodeInto(R"({"count":{"unit":"v"}})", p));
  EXPECT_EQ(p.Count->Name, "n");  // read over a copy of the value it held
  EXPECT_EQ(p.Count->Unit, "v");
  ASSERT_TRUE(json::DecodeInto(R"({"count":null})", p));
  EXPECT_FALSE(p.Count);
  auto st = json::DecodeInto(R"({"small":3000000000,"ratio":1e300})", p);
  ASSERT_FALSE(st);
  EXPECT_EQ(p.Small, -2);
  EXPECT_EQ(p.Ratio, 0.25f);
}

// A stored configuration to lay over the defaults, and the whole configuration expected
// afterwards.
struct MergeCase {
  const char* name;
  bool defaults_hold_a_session;  // tells keeping the defaults' list from replacing it
  const char* stored;            // the stored configuration, merged over fresh defaults
  std::string want;
};

// Merging takes a stored text only if it is not empty, the auto-connect flag whenever a remote is
// stored, and the session list as a whole if it is present. Lists are never combined entry by
// entry.
TEST(RecordsMerge, StoredConfigurationOverDefaults) {
  // The configuration as written after the merge, up to the session list.
  auto head = [](const char* base, const char* auto_connect) {
    // Stops after the comma that follows the remote, so that each case can add its own session
    // list.
    return std::string(R"({"defaultRemote":{"oauth2Config":{"AuthURL":"https://d/auth",)"
                       R"("TokenURL":"https://d/token","ClientID":"default-client",)"
                       R"("Audience":"https://d"},"baseUrl":")") +
           base + R"(","autoConnect":)" + auto_connect + "},";
  };
  const std::string on = head("https://d", "true");
  const std::string off = head("https://d", "false");
  const std::string kept = R"("sessions":[{"id":"d1","user":null,"baseUrl":"https://d"}]})";
  // Cases that store a remote spell out autoConnect true unless they mean to clear it. Left out,
  // it would read as false, and the merge would take that over the default true. The first two
  // cases differ only in the defaults: with an empty default list, keeping and replacing look the
  // same, so the second starts with a session.
  const MergeCase cases[] = {
      {"empty list stays present", false, R"({"sessions":[]})", on + R"("sessions":[]})"},
      {"empty list replaces a full one", true, R"({"sessions":[]})", on + R"("sessions":[]})"},
      {"missing list keeps the defaults' list", true, R"({})", on + kept},
      {"null list keeps the defaults' list", true, R"({"sessions":null})", on + kept},
      {"false clears true", true, R"({"defaultRemote":{"autoConnect":false}})", off + kept},
      {"empty base URL keeps the receiver's", true,
       R"({"defaultRemote":{"baseUrl":"","autoConnect":true}})", on + kept},
      {"non-empty base URL replaces", true,
       R"({"defaultRemote":{"baseUrl":"https://n","autoConnect":true}})", head("https://n", "true") + kept},
      {"empty client id keeps, non-empty endpoint replaces", true,
       R"({"defaultRemote":{"autoConnect":true,"oauth2Config":{"ClientID":"","AuthURL":"https://o/auth"}}})",
       R"({"defaultRemote":{"oauth2Config":{"AuthURL":"https://o/auth","TokenURL":"https://d/token",)"
       R"("ClientID":"default-client","Audience":"https://d"},"baseUrl":"https://d","autoConnect":true},)" +
           kept},
      {"sessions replace as a whole", true, R"({"sessions":[{"id":"b","baseUrl":"https://b"}]})",
       on + R"("sessions":[{"id":"b","user":null,"baseUrl":"https://b"}]})"},
  };
  for (const auto& c : cases) {
    UserConfig defaults = Defaults();
    if (c.defaults_hold_a_session)
      defaults.Sessions->push_back(std::make_shared<Session>(Session{"d1", nullptr, "https://d"}));
    // Goes through the reader as a stored file would. A missing and a null list both come out
    // absent and so keep the defaults' list, while [] comes out present and replaces it.
    auto stored = json::Decode<UserConfig>(c.stored);
    ASSERT_TRUE(stored) << c.name;
    // The merge changes its receiver and also returns the result, so both are compared below.
    UserConfig copy = defaults.Merge(*stored);
    EXPECT_EQ(json::Encode(defaults), c.want) << c.name;
    EXPECT_EQ(json::Encode(copy), c.want) << c.name;
  }
}

TEST(RecordsMerge, Oauth2ConfigTakesEachNonEmptyText) {
  const struct {
    Oauth2Config other;
    Oauth2Config want;
  } cases[] = {
      {{"", "", "", ""}, {"A", "T", "C", "U"}},  {{"a", "", "", ""}, {"a", "T", "C", "U"}},
      {{"", "t", "", ""}, {"A", "t", "C", "U"}}, {{"", "", "c", ""}, {"A", "T", "c", "U"}},
      {{"", "", "", "u"}, {"A", "T", "C", "u"}}, {{"a", "t", "c", "u"}, {"a", "t", "c", "u"}},
  };
  for (const auto& c : cases) {
    Oauth2Config r{"A", "T", "C", "U"};
    Oauth2Config copy = r.Merge(c.other);
    EXPECT_EQ(json::Encode(r), json::Encode(c.want));
    EXPECT_EQ(json::Encode(copy), json::Encode(c.want));
  }
}

// Three levels of sharing: the receiver takes the other's session pointers, the returned copy has
// its own list, and an OAuth2 copy shares nothing with the record it came from.
TEST(RecordsMerge, ReturnsACopyAndSharesTheTakenSessions) {
  UserConfig receiver = Defaults();
  auto s = MakeSession("s1", "a@b.c");
  UserConfig other;
  other.Sessions.emplace({s});
  UserConfig copy = receiver.Merge(other);
  // The defaults' list is empty, so this one session can only have come from the other
  // configuration.
  ASSERT_EQ(receiver.Sessions->size(), 1u);
  EXPECT_EQ(receiver.Sessions->at(0), s);  // the same shared record, not a copy
  copy.Sessions->clear();
  EXPECT_EQ(receiver.Sessions->size(), 1u);  // the copy's list is its own

  Oauth2Config o{"A", "T", "C", "U"};
  // The returned record is a plain value, so changing its client id must leave o as it is.
  Oauth2Config oc = o.Merge({"a", "", "", ""});
  oc.ClientID = "changed";
  EXPECT_EQ(o.ClientID, "C");
}

// With no remote to merge into, the receiver must not simply take over the other's pointer. A
// later change to its settings would then also change the configuration it was merged from.
TEST(RecordsMerge, ReceiverWithoutRemoteGetsItsOwnCopy) {
  UserConfig receiver;
  UserConfig other = Defaults();
  receiver.Merge(other);
  ASSERT_TRUE(receiver.DefaultRemote);
  ASSERT_TRUE(receiver.DefaultRemote->Oauth2Config);
  // Compares addresses, for the remote and then for the record inside it. The comparison of the
  // written texts further down shows that the contents are equal.
  EXPECT_NE(receiver.DefaultRemote, other.DefaultRemote);
  EXPECT_NE(receiver.DefaultRemote->Oauth2Config, other.DefaultRemote->Oauth2Config);
  EXPECT_EQ(json::Encode(*receiver.DefaultRemote), json::Encode(*other.DefaultRemote));
  receiver.DefaultRemote->Oauth2Config->ClientID = "mine";
  EXPECT_EQ(other.DefaultRemote->Oauth2Config->ClientID, "default-client");
}

// The registry, the current session and the stored list all point to one session. Copying the list
// copies pointers only, so nothing needs to be passed on after a change.
TEST(RecordsSessions, AChangeThroughOneHolderShowsThroughTheOthers) {
  auto s = MakeSession("s1", "a@b.c");
  std::vector<std::shared_ptr<Session>> registry{s};
  std::shared_ptr<Session> current = registry.front();
  UserConfig stored;
  stored.Sessions = registry;

  current->BaseUrl = "https://moved";
  // Replaces the user pointer inside the session instead of changing the old user. The other
  // holders see it because they reach the user through the same session.
  current->User = std::make_shared<model::User>(model::User{"new@b.c", {}});
  EXPECT_EQ(registry.front()->BaseUrl, "https://moved");
  EXPECT_EQ(stored.Sessions->front()->User->Email, "new@b.c");
  // The change shows in the written text too, as encoding reads the session at the time of the
  // call.
  EXPECT_NE(json::Encode(stored).find(R"("baseUrl":"https://moved")"), std::string::npos);
}

TEST(RecordsConfig, NamesTheBuildsSystemAndVersion) {
  auto c = model::NewConfig("0.4.1");
  EXPECT_EQ(c->GetOS(), "linux");
  EXPECT_EQ(c->GetVersion(), "0.4.1");
  // The public field and its getter must give the same answer.
  EXPECT_EQ(c->Os, c->GetOS());
}

}  // namespace
}  // namespace ormelvik
