#include "core/ascii_case.hpp"

#include <algorithm>

namespace ormelvik {

namespace {

// For 'G': 71 - 65 + 97 = 103, which is 'g'.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string LowerFirst(std::string text) {
  if (!text.empty()) text.front() = LowerAscii(text.front());
  return text;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

}  // namespace ormelvik
