#pragma once
// The settings that name the service a build talks to. The program takes
// them from the values its build was configured with; its test builds and
// the tests point the same assembly at loopback peers instead.
#include <string>

namespace ormelvik::app {

struct Settings {
  std::string baseUrl;      // the service's origin, no trailing slash
  std::string clientId;     // the OAuth2 client identifier the service issued us
  std::string manifestUrl;  // the update manifest on the download host
  std::string version;      // this build's version, shown to the page and compared with the manifest's
};

// The values this build was configured with (CMake cache variables). Only
// the file that defines this sees them, so that pointing a build at another
// service recompiles that file alone.
Settings CompiledInSettings();

}  // namespace ormelvik::app
