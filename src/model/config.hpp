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

// The identity of a build of `version` for the OS it is compiled for.
std::shared_ptr<Config> NewConfig(std::string version);

}  // namespace ormelvik::model
