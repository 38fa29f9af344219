#include "platform/external_url.hpp"

#include <array>
#include <string>

#include "core/ascii_case.hpp"
#include "platform/http/form_encoding.hpp"
#include "platform/http/url.hpp"

namespace ormelvik {

namespace {

// What the page puts in a message, and what a person's own links use.
constexpr std::array<std::string_view, 4> kMailFields = {"body", "subject", "to", "cc"};

Status CheckMailFields(std::string_view url) {
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return Ok();
  for (const FormField& field : SplitForm(url.substr(mark + 1))) {
    if (field.name.empty() && !field.hasValue) continue;  // "a&&b"
    // The mail program decodes the name before it reads it.
    const std::string name = FormDecode(field.name);
    bool allowed = false;
    for (std::string_view known : kMailFields) allowed = allowed || EqualsIgnoreCase(name, known);
    if (!allowed) return Fail("mail address field \"" + name + "\" is not allowed");
  }
  return Ok();
}

}  // namespace

Status CheckExternalUrl(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return Fail("not a web or mail address");
  const std::string scheme = ToLowerAscii(url.substr(0, colon));
  if (scheme == "mailto") return CheckMailFields(url);
  if (scheme != "http" && scheme != "https") return Fail("not a web or mail address");
  // A web address must name a host: "https:///etc/passwd" names none, and a
  // browser would make one up from its path.
  if (!ParseUrl(url)) return Fail("not a valid web address");
  return Ok();
}

bool IsExternalUrl(std::string_view url) { return CheckExternalUrl(url).has_value(); }

}  // namespace ormelvik
