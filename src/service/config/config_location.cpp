#include "service/config/config_location.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/try.hpp"

namespace ormelvik::service {

namespace {

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // A session without $HOME (a service manager, a bare sudo) still has a
  // home folder in the password database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

Result<std::filesystem::path> UserConfigDir() {
  // A relative $XDG_CONFIG_HOME is invalid by the XDG rules and would depend
  // on the working folder; it is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg);
  std::string home = HomeDir();
  if (home.empty()) return Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::filesystem::path(home) / ".config";
}

Result<std::filesystem::path> UserConfigFilePath() {
  auto dir = UserConfigDir();
  ORMELVIK_TRY(dir);
  return *dir / "ormelvik" / "config.json";
}

}  // namespace ormelvik::service
