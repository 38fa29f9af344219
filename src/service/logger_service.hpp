#pragma once
// The program's one logger: one line per call on standard output,
// "Ormelvik - YYYY/MM/DD HH:MM:SS <message>". Levels: Debug 0, Info 1,
// Warning 2, Error 3, Fatal 4; a logger made with level 5 writes nothing.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"

namespace ormelvik::service {

using LoggerLevel = int;

namespace logdetail {
// All significant digits, in exponent form from 1e+06 and below 1e-04.
void PrintFloat(std::ostream& os, double v, bool single);

template <class T>
void Print(std::ostream& os, const T& v) {
  if constexpr (std::is_same_v<T, Error>) {
    os << v.Text();
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    os << "<nil>";
  } else if constexpr (std::is_same_v<T, bool>) {
    os << (v ? "true" : "false");
  } else if constexpr (std::is_floating_point_v<T>) {
    PrintFloat(os, static_cast<double>(v), std::is_same_v<T, float>);
  } else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char>) {
    os << static_cast<int>(v);  // a small number, not a character
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {
    if (v) Print(os, *v);
    else os << "<nil>";
  } else {
    os << v;
  }
}
}  // namespace logdetail

class LoggerService {
 public:
  // Destination is standard output, or nothing at all for level 5.
  static std::shared_ptr<LoggerService> NewLoggerService(LoggerLevel level);
  // For tests: any destination, and a clock that gives the local time text
  // "YYYY/MM/DD HH:MM:SS".
  LoggerService(LoggerLevel level, std::ostream* out, std::function<std::string()> clock = nullptr);

  template <class... A>
  void Debug(const A&... values) {
    if (level_ > 0) return;
    std::ostringstream os;
    os << "DEBUG :";
    ((os << ' ', logdetail::Print(os, values)), ...);
    WriteLine(os.str());
  }
  template <class... A>
  void Info(const A&... values) {
    Bracketed(1, "INFO : ", values...);
  }
  template <class... A>
  void Warning(const A&... values) {
    Bracketed(2, "WARN :", values...);
  }
  template <class... A>
  void Error(const A&... values) {
    Bracketed(3, "ERROR :", values...);
  }
  // Writes the values alone and ends the process with status 1; at level 5
  // does nothing and returns.
  template <class... A>
  void Fatal(const A&... values) {
    if (level_ > 4) return;
    std::ostringstream os;
    bool first = true;
    ((os << (first ? "" : " "), logdetail::Print(os, values), first = false), ...);
    WriteLine(os.str());
    Exit();
  }

  LoggerLevel Level() const { return level_; }

 private:
  template <class... A>
  void Bracketed(int n, const char* label, const A&... values) {
    if (level_ > n) return;
    std::ostringstream os;
    os << '[' << label;
    ((os << ' ', logdetail::Print(os, values)), ...);
    os << ']';
    WriteLine(os.str());
  }
  void WriteLine(const std::string& message);
  [[noreturn]] void Exit();

  LoggerLevel level_;
  std::ostream* out_;  // nullptr discards
  std::function<std::string()> clock_;
  std::mutex line_mu_;
};

}  // namespace ormelvik::service
