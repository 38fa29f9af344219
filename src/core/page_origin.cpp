/*
 * Accepts the page's origin alone or followed by a path, query or fragment.
 */
#include "core/page_origin.hpp"

namespace ormelvik {

bool IsPageUri(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  uri.remove_prefix(kPageOrigin.size());
  return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

}  // namespace ormelvik
