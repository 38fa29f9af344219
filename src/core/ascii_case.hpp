#pragma once
// Letter case in protocol texts: header and parameter names, JSON keys,
// system messages. Only ASCII letters change case, whatever locale the
// toolkit set at start-up, so that a name compares the same everywhere.
#include <string>
#include <string_view>

namespace ormelvik {

// True when `a` and `b` differ at most in the case of ASCII letters.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// `text` with a capital first letter made small: a system's or library's
// message ("No such file or directory") read inside one of our sentences
// ("open /a/b: no such file or directory").
std::string LowerFirst(std::string text);

// `text` with every ASCII capital made small: a scheme, a host, a media type
// or a file extension before it is compared with our lower-case names.
std::string ToLowerAscii(std::string_view text);

}  // namespace ormelvik
