// The program's wiring as the page meets it: the objects that Build makes
// from a build's settings, called through the paths BindPage gives them.
#include "assembly/assembly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace ormelvik::app {
namespace {

// Calls `path` with no argument and gives its answer as JSON.
nlohmann::json Ask(const BridgeDispatcher& bridge, const std::string& path) {
  auto answer = bridge.Call(path, "[]");
  EXPECT_TRUE(answer) << path << ": " << answer.error().Text();
  return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
}

// The quoted names inside `export const BOUND_METHODS = [ ... ]` of the
// page's list (the build passes its path), sorted; empty when the file or
// the list is missing.
std::vector<std::string> PageListOfBoundMethods() {
  std::ifstream in(ORMELVIK_BOUND_METHODS_TS);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::smatch list;
  if (!std::regex_search(text, list, std::regex(R"(export const BOUND_METHODS = \[([^\]]*)\])"))) return {};
  const std::string body = list[1];
  std::vector<std::string> names;
  const std::regex quoted(R"re("([^"]*)")re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), quoted); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  std::sort(names.begin(), names.end());
  return names;
}

// What the page may call and what the program binds are one list: a method
// bound under another name, or one the page expects but nobody binds, would
// only show when the page's call fails at run time.
TEST(Assembly, ThePageListsExactlyTheMethodsTheProgramBinds) {
  ormelvik::testing::TempDir home;
  const Program program = Build(CompiledInSettings(), {.configFile = home / "config.json"});
  BridgeDispatcher bridge;
  BindPage(bridge, program);
  std::vector<std::string> bound = bridge.Paths();
  std::sort(bound.begin(), bound.end());

  const std::vector<std::string> listed = PageListOfBoundMethods();
  ASSERT_FALSE(listed.empty()) << "no BOUND_METHODS list in " << ORMELVIK_BOUND_METHODS_TS;
  EXPECT_EQ(listed, bound);
}

// Before start-up has read anything, the page sees the build's identity and
// a default remote made from the settings the program was built with, not
// from another build's.
TEST(Assembly, ThePageSeesTheSettingsItWasBuiltWith) {
  const std::vector<Settings> cases = {
      CompiledInSettings(),
      {"https://elsewhere.example", "0f6b5a3c-1d2e-4f70-8a9b-7c6d5e4f3a21", "http://127.0.0.1:9/repo.json",
       "9.8.7"},
  };
  for (const auto& settings : cases) {
    SCOPED_TRACE(settings.baseUrl);
    ormelvik::testing::TempDir home;
    const Program program = Build(settings, {.configFile = home / "config.json"});
    BridgeDispatcher bridge;
    BindPage(bridge, program);

    EXPECT_EQ(Ask(bridge, "model.Config.GetOS"), "linux");
    EXPECT_EQ(Ask(bridge, "model.Config.GetVersion"), settings.version);
    EXPECT_TRUE(Ask(bridge, "controller.SessionBindings.SessionList").is_null());

    const nlohmann::json config = Ask(bridge, "controller.UserConfigBindings.UserConfigGet");
    EXPECT_EQ(config["sessions"], nlohmann::json::array());
    const nlohmann::json& remote = config["defaultRemote"];
    EXPECT_EQ(remote["baseUrl"], settings.baseUrl);
    EXPECT_EQ(remote["autoConnect"], false);
    EXPECT_EQ(remote["oauth2Config"], (nlohmann::json{{"AuthURL", settings.baseUrl + "/oauth2/auth"},
                                                      {"TokenURL", settings.baseUrl + "/oauth2/token"},
                                                      {"ClientID", settings.clientId},
                                                      {"Audience", settings.baseUrl}}));
  }
}

// The window's handle reaches the bound objects when they are built: the
// page's very first call can already open the browser.
TEST(Assembly, ThePagesFirstCallReachesTheWindow) {
  ormelvik::testing::TempDir home;
  auto window = std::make_shared<ormelvik::testing::FakeShell>();
  const Settings settings = CompiledInSettings();
  const Program program =
      Build(settings, {.shell = {Context::Background(), window}, .configFile = home / "config.json"});
  BridgeDispatcher bridge;
  BindPage(bridge, program);

  EXPECT_TRUE(Ask(bridge, "controller.UserBindings.UserOpenDashboard").is_null());
  EXPECT_EQ(window->OpenedURLs(), std::vector<std::string>{settings.baseUrl});
}

// The version the program ships as, which the update check compares.
TEST(Assembly, TheCompiledInVersionIsTheProjects) { EXPECT_EQ(CompiledInSettings().version, "0.4.1"); }

}  // namespace
}  // namespace ormelvik::app
