#pragma once
// The update manifest ("repo.json") published on the download host.
#include <string>
#include <tuple>
#include <vector>

#include "core/json_mapping.hpp"

namespace ormelvik::dto {

// One published build.
struct AppVersion {
  std::string Os;
  std::string Arch;
  std::string Version;
  std::string DownloadURL;
  static constexpr auto JsonFields() {
    return std::tuple{json::Key("os", &AppVersion::Os), json::Key("arch", &AppVersion::Arch),
                      json::Key("version", &AppVersion::Version),
                      json::Key("downloadUrl", &AppVersion::DownloadURL)};
  }
};

// The systems builds exist for; read but not used by the check.
struct AppConfig {
  std::vector<std::string> Oss;
  std::vector<std::string> Archs;
  static constexpr auto JsonFields() {
    return std::tuple{json::Key("oss", &AppConfig::Oss), json::Key("archs", &AppConfig::Archs)};
  }
};

// The desktop client's entry.
struct WidgetApp {
  std::string Latest;
  AppConfig Config;
  std::vector<AppVersion> Versions;
  static constexpr auto JsonFields() {
    return std::tuple{json::Key("latest", &WidgetApp::Latest), json::Key("config", &WidgetApp::Config),
                      json::Key("versions", &WidgetApp::Versions)};
  }
};

struct VersionsDBApps {
  WidgetApp Widget;
  static constexpr auto JsonFields() { return std::tuple{json::Key("widget", &VersionsDBApps::Widget)}; }
};

// The whole manifest.
struct VersionsDB {
  VersionsDBApps Apps;
  static constexpr auto JsonFields() { return std::tuple{json::Key("apps", &VersionsDB::Apps)}; }
};

}  // namespace ormelvik::dto
