#include "service/config/config_location.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ormelvik::service {
namespace {

// Sets or clears an environment variable for the scope, then puts it back.
class EnvGuard {
 public:
  // An empty optional unsets the variable, while an empty string sets it to ""; the cases need
  // both. The old value is copied because setenv may invalidate the pointer getenv gave.
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the guard, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigLocation, FollowsXdgConfigHomeOnlyWhenAbsolute) {
  const std::string passwdHome = getpwuid(getuid())->pw_dir;
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string want;
  } cases[] = {
      {"absolute XDG_CONFIG_HOME", "/x/conf", "/home/u", "/x/conf/ormelvik/config.json"},
      {"relative XDG_CONFIG_HOME is ignored", "conf", "/home/u", "/home/u/.config/ormelvik/config.json"},
      {"empty XDG_CONFIG_HOME is ignored", "", "/home/u", "/home/u/.config/ormelvik/config.json"},
      {"no XDG_CONFIG_HOME", std::nullopt, "/home/u", "/home/u/.config/ormelvik/config.json"},
      {"no HOME: the password database's home", std::nullopt, std::nullopt,
       passwdHome + "/.config/ormelvik/config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
    auto path = UserConfigFilePath();
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(path->string(), c.want);
  }
}

}  // namespace
}  // namespace ormelvik::service
