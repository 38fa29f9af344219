#pragma once
#include <cstdint>
#include <string>
#include <tuple>

#include "core/json_mapping.hpp"

namespace ormelvik::model {

struct Organization {
  std::int64_t Id = 0;
  std::string Name;
  std::string Description;
  // The page loads the logo from the account's base URL + "/public/" + this.
  std::string LogoImageName;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("id", &Organization::Id), json::Key("name", &Organization::Name),
                      json::Key("description", &Organization::Description),
                      json::Key("logoImageName", &Organization::LogoImageName)};
  }
};

}  // namespace ormelvik::model
