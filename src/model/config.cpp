/*
 * Builds the program's identity record, with the OS name picked by the preprocessor; a target
 * without a name does not compile.
 */
#include "model/config.hpp"

#include <utility>

namespace ormelvik::model {

namespace {
constexpr const char* kBuildOs =
#if defined(__APPLE__)
    "darwin";
#elif defined(_WIN32)
    "windows";
#elif defined(__linux__)
    "linux";
#else
#error "no OS name for this target"
#endif
}  // namespace

std::shared_ptr<Config> NewConfig(std::string version) {
  return std::make_shared<Config>(Config{kBuildOs, std::move(version)});
}

}  // namespace ormelvik::model
