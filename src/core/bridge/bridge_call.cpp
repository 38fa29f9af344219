#include "core/bridge/bridge_call.hpp"

#include <utility>

namespace ormelvik {

std::optional<BridgeCall> ParseCall(std::string_view text) {
  auto call = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!call.is_array() || call.size() != 2 || !call[0].is_string()) return std::nullopt;
  return BridgeCall{call[0].get<std::string>(), std::move(call[1])};
}

}  // namespace ormelvik
