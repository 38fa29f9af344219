#pragma once
// Where the user configuration file lives: "ormelvik/config.json" under the
// user's configuration folder ($XDG_CONFIG_HOME when it is an absolute path,
// else ~/.config).
#include <filesystem>

#include "core/error.hpp"

namespace ormelvik::service {

// The user's configuration folder; fails when no home folder is known.
Result<std::filesystem::path> UserConfigDir();

// UserConfigDir() / "ormelvik" / "config.json".
Result<std::filesystem::path> UserConfigFilePath();

}  // namespace ormelvik::service
