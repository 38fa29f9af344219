#pragma once
#include <string>
#include <tuple>

#include "core/json_mapping.hpp"

namespace ormelvik::dto {

// Argument of the sign-in.
struct LoginOptions {
  // Id of a known session to sign in again; empty for a new account.
  std::string SId;
  // Base URL for a new account; empty means the default remote's.
  std::string BaseUrl;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("sId", &LoginOptions::SId), json::Key("baseUrl", &LoginOptions::BaseUrl)};
  }
};

}  // namespace ormelvik::dto
