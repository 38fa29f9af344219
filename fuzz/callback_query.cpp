// The query of the sign-in callback ("/callback?code=...&state=...").
//
// The service sends the browser back with the code and the state that this
// program put into the authorization URL; the state must come back byte for
// byte. For any input:
// - pairs written with the form encoding of our authorization URL
//   (QueryEscape) read back as the same names and values;
// - a query written without escapes ("%", "+") reads as its text says: the
//   first value of a name is the text between that name's first "=" and the
//   next "&" (values may hold "=", "?", "/", spaces are not trimmed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/http/url.hpp"
#include "platform/oauth2/oauth2.hpp"

namespace {

using namespace ormelvik;
using Pairs = QueryPairs;

// What the callback server hands to the callback for this query.
Pairs ReadQuery(std::string_view query) { return ParseTargetQuery("/callback?" + std::string(query)); }

std::optional<std::string> FirstValue(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return std::nullopt;
}

std::string Describe(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += fuzz::Quoted(k) + "=" + fuzz::Quoted(v) + " ";
  return out;
}

// The first value of every name, in the order the names first appear.
Pairs FirstValues(const Pairs& pairs) {
  Pairs out;
  for (const auto& [k, v] : pairs)
    if (!FirstValue(out, k)) out.emplace_back(k, v);
  return out;
}

void CheckEncodedPairs(const Pairs& written) {
  std::string query;
  for (const auto& [k, v] : written) {
    if (!query.empty()) query += '&';
    query += oauth2::QueryEscape(k) + "=" + oauth2::QueryEscape(v);
  }
  const Pairs read = ReadQuery(query);
  for (const auto& [k, v] : FirstValues(written)) {
    auto got = FirstValue(read, k);
    FUZZ_CHECK(got && *got == v,
               "wrote " + Describe(written) + "as " + fuzz::Quoted(query) + ", read " + Describe(read));
  }
}

void CheckPlainQuery(std::string_view query) {
  // Escapes aside, and bytes a request target cannot carry (the request
  // line ends at a space).
  for (unsigned char c : query)
    if (c == '%' || c == '+' || c <= 0x20 || c == 0x7f) return;
  Pairs expected;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    if (!name.empty())
      expected.emplace_back(name, eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  const Pairs read = ReadQuery(query);
  for (const auto& [k, v] : FirstValues(expected)) {
    auto got = FirstValue(read, k);
    FUZZ_CHECK(got && *got == v, "query " + fuzz::Quoted(query) + " read as " + Describe(read));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  CheckPlainQuery(whole);
  // The input as names and values separated by NUL bytes.
  Pairs written;
  while (!in.Empty() && written.size() < 16) {
    std::string name(in.Until('\0'));
    std::string value(in.Until('\0'));
    if (name.empty()) continue;
    written.emplace_back(std::move(name), std::move(value));
  }
  CheckEncodedPairs(written);
  return 0;
}
