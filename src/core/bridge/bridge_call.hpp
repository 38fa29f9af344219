#pragma once
// Reading one message of the page's bridge: the JSON text [path, args] that
// the page's window.backend posts for every call (wire form in
// bridge_script.hpp). Kept apart from the GTK code so that it can be checked
// without a display.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ormelvik {

struct BridgeCall {
  std::string path;
  // The second element as sent; the dispatcher refuses anything but an array.
  nlohmann::json args;
};

// Nothing unless the text is a JSON array of exactly two elements whose first
// is a string.
std::optional<BridgeCall> ParseCall(std::string_view text);

}  // namespace ormelvik
