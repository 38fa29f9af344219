#pragma once
// Reading the form encoding ("name=value&name=value", RFC 1866 section
// 8.2.1): the query of a URL, and the body of a token endpoint's answer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ormelvik {

// One "name=value" of a form as written, still encoded. `hasValue` tells
// "name=" (an empty value) from a bare "name".
struct FormField {
  std::string_view name;
  std::string_view value;
  bool hasValue = false;

  bool operator==(const FormField&) const = default;
};

// The fields of `form` in order: split at "&", then at the first "=" (a
// value may hold more). "a&&b" holds a field without a name between the
// two; a trailing "&" adds none.
std::vector<FormField> SplitForm(std::string_view form);

// "+" read as a space and %XX as its byte; a "%" that starts no escape is
// kept as it is.
std::string FormDecode(std::string_view text);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The decoded name=value pairs of `form`, in order, repeated names kept; a
// bare name reads as an empty value; pairs without a name are skipped.
QueryPairs ParseQuery(std::string_view form);

}  // namespace ormelvik
