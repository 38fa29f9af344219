#include "platform/http/form_encoding.hpp"

namespace ormelvik {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<FormField> SplitForm(std::string_view form) {
  std::vector<FormField> fields;
  while (!form.empty()) {
    const auto amp = form.find('&');
    const std::string_view field = form.substr(0, amp);
    form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
    const auto eq = field.find('=');
    if (eq == std::string_view::npos) fields.push_back({field, {}, false});
    else fields.push_back({field.substr(0, eq), field.substr(eq + 1), true});
  }
  return fields;
}

std::string FormDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

QueryPairs ParseQuery(std::string_view form) {
  QueryPairs pairs;
  for (const FormField& field : SplitForm(form)) {
    std::string name = FormDecode(field.name);
    if (name.empty()) continue;
    pairs.emplace_back(std::move(name), FormDecode(field.value));
  }
  return pairs;
}

}  // namespace ormelvik
