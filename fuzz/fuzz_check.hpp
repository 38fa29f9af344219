#pragma once
// What the fuzz targets share. A broken property prints what broke and
// aborts: libFuzzer keeps the input as a crash, and the corpus replay test
// fails with the message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ormelvik::fuzz {

[[noreturn]] inline void PropertyFailed(const char* condition, const std::string& detail, const char* file,
                                        int line) {
  std::fprintf(stderr, "property broken: %s\n  %s\n  at %s:%d\n", condition, detail.c_str(), file, line);
  std::abort();
}

// Bytes as a C string literal would write them, for messages.
inline std::string Quoted(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

// Takes an input apart: bytes and small numbers from the front, texts cut at
// a separator, the rest as it is. Running out gives zeros and empty texts.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Two bytes, little end first.
  std::uint16_t Short() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  // Eight bytes, little end first.
  std::uint64_t Word() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{Byte()} << (8 * i);
    return v;
  }
  // The text up to the next `separator` (which is consumed), or all that is left.
  std::string_view Until(char separator) {
    auto at = rest_.find(separator);
    std::string_view text = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return text;
  }
  std::string_view Rest() {
    std::string_view text = rest_;
    rest_ = {};
    return text;
  }
  bool Empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace ormelvik::fuzz

#define FUZZ_CHECK(condition, detail)                                                             \
  do {                                                                                            \
    if (!(condition)) ::ormelvik::fuzz::PropertyFailed(#condition, (detail), __FILE__, __LINE__); \
  } while (0)
