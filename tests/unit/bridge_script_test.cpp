#include "core/bridge/bridge_script.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ormelvik {
namespace {

constexpr std::string_view kPrefix = "window.__ormelvikEmit && window.__ormelvikEmit(";

// Splits an event script into its name literal and payload literal.
std::pair<nlohmann::json, std::string> Parts(const std::string& script) {
  EXPECT_TRUE(script.starts_with(kPrefix)) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  std::string inner = script.substr(kPrefix.size(), script.size() - kPrefix.size() - 2);
  // The name is a JSON string literal: parse it back with the parser's own
  // idea of where it ends.
  std::size_t end = 1;
  while (end < inner.size() && inner[end] != '"') end += inner[end] == '\\' ? 2 : 1;
  return {nlohmann::json::parse(inner.substr(0, end + 1)), inner.substr(end + 3)};
}

TEST(EventScript, PayloadIsPlacedAsItsOwnLiteralAndNameAsAString) {
  struct Case {
    std::string name;
    std::string payload;
  };
  const Case cases[] = {
      {"progress", "0.25"},
      {"progress", R"({"a":[1,2,{"b":null}],"c":"\u2028"})"},
      {"quote\"and\\back'slash", R"("text with </script> and \" quotes")"},
      {"line\nbreak", "[]"},
      {"", "null"},
      {"big", "\"" + std::string(300 * 1024, 'x') + "\""},
  };
  for (const auto& c : cases) {
    auto script = EventScript(c.name, c.payload);
    ASSERT_TRUE(script) << c.payload.substr(0, 40);
    auto [name, payload] = Parts(*script);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(payload, c.payload);
  }
}

// Whatever reaches the page as an event must be data: a payload that is not
// exactly one JSON value would run as script.
TEST(EventScript, PayloadThatIsNotOneJsonValueIsRefused) {
  for (const char* payload : {"", "{", "1; alert(1)", "null); alert(1); (", "[1] + x", "undefined",
                              "'single'", "1 2", "{\"a\":1} // note", "function(){}"}) {
    EXPECT_FALSE(EventScript("progress", payload)) << payload;
  }
}

// What the script does is checked in the real web view (page_bridge_test);
// here only that a bound path stays data.
TEST(BackendScript, PathsStayInsideTheirStringLiterals) {
  std::string hostile = BackendScript({R"(a"];alert(1);//.b.c)"});
  EXPECT_NE(hostile.find(R"(["a\"];alert(1);//.b.c"])"), std::string::npos);
}

}  // namespace
}  // namespace ormelvik
