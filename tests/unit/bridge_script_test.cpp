#include "core/bridge/bridge_script.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ormelvik {
namespace {

// The page reads each line with JSON.parse: a line is the array
// [name, payload], and nothing but its own line.
TEST(EventLine, IsOneLineHoldingTheNameAndThePayloadAsTheyWere) {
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
      {"spread", "{\n  \"a\": [1,\r\n 2]\n}"},
      {"big", "\"" + std::string(300 * 1024, 'x') + "\""},
  };
  for (const auto& c : cases) {
    auto line = EventLine(c.name, c.payload);
    ASSERT_TRUE(line) << c.payload.substr(0, 40);
    ASSERT_TRUE(line->ends_with("\n"));
    EXPECT_EQ(line->find_first_of("\r\n"), line->size() - 1) << c.payload.substr(0, 40);
    auto parsed = nlohmann::json::parse(*line);
    EXPECT_EQ(parsed, nlohmann::json::array({c.name, nlohmann::json::parse(c.payload)}));
  }
}

// Whatever reaches the page as an event must be one value: a payload that
// is not exactly one JSON value could end the array and add to it.
TEST(EventLine, PayloadThatIsNotOneJsonValueIsRefused) {
  for (const char* payload : {"", "{", "1; alert(1)", "null); alert(1); (", "[1] + x", "undefined",
                              "'single'", "1 2", "{\"a\":1} // note", "function(){}", "1],[\"x\",2"}) {
    EXPECT_FALSE(EventLine("progress", payload)) << payload;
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
