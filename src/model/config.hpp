#pragma once
#include <memory>
#include <string>

namespace ormelvik::model {

// The program's identity, bound to the page. Never written as JSON.
struct Config {
  // Name of the operating system the build is for: "linux", "darwin", "windows".
  std::string Os;
  std::string Version;

  std::string GetOS() const { return Os; }
  std::string GetVersion() const { return Version; }
};

std::shared_ptr<Config> NewConfig();

}  // namespace ormelvik::model
