#pragma once
// The link request announces its exact length before the first byte is
// sent, so the body's part headers are rendered ahead into memory.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "dto/records.hpp"

namespace ormelvik::service {

inline constexpr const char* kRecipientCountField = "recipientCount";

// The exact length of the body that link creation sends for these
// documents, recipient count and boundary: the rendered headers plus the
// announced sizes. Fails for a negative size or a total beyond 64 bits.
Result<std::int64_t> computeContentLength(const std::vector<dto::Document>& documents,
                                          std::int64_t recipients, const std::string& boundary);

}  // namespace ormelvik::service
