#pragma once
// A part of an answer's header line (its name, its value, or the whole line)
// without the blanks around it and without the line's end: the lines curl
// hands over and the ones kept from an early answer both end in "\r\n".
#include <string_view>

namespace ormelvik {

inline std::string_view TrimHeaderText(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace ormelvik
