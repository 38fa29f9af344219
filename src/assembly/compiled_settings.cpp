#include "assembly/settings.hpp"

// Generated from cmake/build_settings.hpp.in when the build is configured.
#include "build_settings.hpp"

namespace ormelvik::app {

Settings CompiledInSettings() {
  return Settings{build::kBaseUrl, build::kClientId, build::kManifestUrl, build::kVersion};
}

}  // namespace ormelvik::app
