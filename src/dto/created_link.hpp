#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_mapping.hpp"

namespace ormelvik::dto {

// One further figure for the page to show.
struct Counter {
  std::string Name;
  double Value = 0;
  std::string Unit;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("name", &Counter::Name), json::Key("value", &Counter::Value),
                      json::Key("unit", &Counter::Unit)};
  }
};

// The service's answer to a successful link creation.
struct CreatedLink {
  std::string Url;
  // The ready-to-paste message that carries the link.
  std::string Text;
  // CO2e grams spared so far in total, and by this link.
  double UserCarbon = 0;
  double SparedCarbon = 0;
  std::optional<std::vector<Counter>> Counters;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("url", &CreatedLink::Url), json::Key("text", &CreatedLink::Text),
                      json::Key("userCarbon", &CreatedLink::UserCarbon),
                      json::Key("sparedCarbon", &CreatedLink::SparedCarbon),
                      json::Key("counters", &CreatedLink::Counters)};
  }
};

// The service's error answer.
struct ErrorDTO {
  std::int64_t Status = 0;
  std::string Class;
  std::string Detail;
  std::string Title;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("status", &ErrorDTO::Status), json::Key("class", &ErrorDTO::Class),
                      json::Key("detail", &ErrorDTO::Detail), json::Key("title", &ErrorDTO::Title)};
  }
};

// Result of the link creation, made by the back end.
struct CreatedLinkResponse {
  // "success", "error" or "canceled".
  std::string Status;
  std::shared_ptr<CreatedLink> Data;
  std::shared_ptr<ErrorDTO> Error;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("status", &CreatedLinkResponse::Status),
                      json::Key("data", &CreatedLinkResponse::Data),
                      json::Key("error", &CreatedLinkResponse::Error)};
  }
};

}  // namespace ormelvik::dto
