#pragma once
// Where the compiled-in page lives: a URI scheme of our own, one origin. The
// window shell serves the page there and lets only documents of that origin
// stay in the view or reach the bridge.
#include <string_view>

namespace ormelvik {

inline constexpr std::string_view kPageScheme = "ormelvik";
// Every document of ours lives under this origin.
inline constexpr std::string_view kPageOrigin = "ormelvik://app";
inline constexpr std::string_view kPageStartUrl = "ormelvik://app/";

// True when `uri` is a document of our page.
bool IsPageUri(std::string_view uri);

}  // namespace ormelvik
