#pragma once
// Random (version 4, RFC 4122 variant) UUIDs in their 36-character
// lower-case text form, e.g. "9f1c0c4e-7b0a-4e8f-a1d2-3c4b5a6f7e80".
#include <string>

#include "core/error.hpp"

namespace ormelvik {

// Fails only when the secure random source does.
Result<std::string> NewUUID();

}  // namespace ormelvik
