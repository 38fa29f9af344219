#include "core/json_mapping.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace ormelvik::json {

namespace {

// Go's and JavaScript's limit; deeper text is refused rather than risking
// the stack of whoever walks the value later.
constexpr int kMaxDepth = 10000;

// Thrown by the parse callback to break off a parse. It is unrelated to the library's exception
// types, so Parse can give it a message of its own.
struct TooDeep {};

void AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    // JSON has no form for these; null is what a reader can still take.
    out += "null";
    return;
  }
  if (v == 0) {
    // Negative zero too, as a script writes it: "-0" would read back as the
    // integer 0 and write differently the next time.
    out += '0';
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  // Plain digits in the range where a reader expects them, exponent form
  // outside it: 12, 0.5, 100000000000000000000, 1e+21, 1e-7.
  bool exp_form = a < 1e-6 || a >= 1e21;
  // With no precision given, to_chars writes the fewest digits that read back as the same double.
  // The buffer is large enough because fixed form is limited to magnitudes from 1e-6 to below
  // 1e21.
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exp_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (exp_form) {
    // "1e-07" -> "1e-7"
    auto e = s.find('e');
    // Four characters from the "e" on means sign and two digits. In "1e-07" the "e" is at 1, 5 - 1
    // = 4 and s[3] is '0', so "1e-" and "7" are written. "1e+21" and "1e-100" fail the test and
    // stay whole.
    if (e != std::string_view::npos && s.size() - e == 4 && s[e + 2] == '0') {
      out.append(s.substr(0, e + 2));
      out.append(s.substr(e + 3));
      return;
    }
  }
  out.append(s);
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does
// not start one.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The bounds check makes a sequence cut off by the end of the text invalid instead of reading
  // past it.
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = Utf8Length(s, i);
      if (n == 0) {
        out += "\\ufffd";  // not UTF-8: the replacement character
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        // Safe to place inside HTML and script text.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// Serves both value types. Object keys come out in the container's order: as inserted for
// OrderedJson, sorted for Json.
template <class J>
void AppendValue(std::string& out, const J& j) {
  using nlohmann::detail::value_t;
  switch (j.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      break;
    case value_t::boolean:
      out += j.template get<bool>() ? "true" : "false";
      break;
    // Integers never pass through double, so 9007199254740993 keeps its last digit.
    case value_t::number_integer:
      out += std::to_string(j.template get<std::int64_t>());
      break;
    case value_t::number_unsigned:
      out += std::to_string(j.template get<std::uint64_t>());
      break;
    case value_t::number_float:
      AppendNumber(out, j.template get<double>());
      break;
    case value_t::string:
      AppendString(out, j.template get_ref<const std::string&>());
      break;
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : j) {
        if (!first) out += ',';
        first = false;
        AppendValue(out, e);
      }
      out += ']';
      break;
    }
    case value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendString(out, it.key());
        out += ':';
        AppendValue(out, it.value());
      }
      out += '}';
      break;
    }
    case value_t::binary:
      out += "null";
      break;
  }
}

}  // namespace

std::string Dump(const OrderedJson& j) {
  std::string out;
  AppendValue(out, j);
  return out;
}

std::string Dump(const Json& j) {
  std::string out;
  AppendValue(out, j);
  return out;
}

namespace detail {

// Folds only A to Z; bytes of non-ASCII characters must match exactly, whatever the locale.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Result<OrderedJson> Parse(std::string_view text) {
  // The outermost array or object is reported at depth 0, so 10000 levels pass and the next one
  // throws. Returning true keeps the parsed value.
  auto limit = [](int depth, OrderedJson::parse_event_t event, OrderedJson&) {
    if ((event == OrderedJson::parse_event_t::object_start ||
         event == OrderedJson::parse_event_t::array_start) &&
        depth >= kMaxDepth)
      throw TooDeep{};
    return true;
  };
  try {
    return OrderedJson::parse(text, limit);
  } catch (const TooDeep&) {
    return Fail("json: nesting too deep");
  } catch (const nlohmann::json::parse_error& e) {
    // The library counts bytes from 1, so a position past the size means the text stopped early:
    // "[1" fails at byte 3 of 2.
    if (e.byte > text.size()) return Fail("json: unexpected end of input");
    return Fail("json: syntax error at byte " + std::to_string(e.byte));
  } catch (const nlohmann::json::out_of_range&) {
    // A number beyond what a double holds (1e400).
    return Fail("json: number out of range");
  } catch (const nlohmann::json::exception&) {
    // The library types caught above derive from this one, so this handler has to come last.
    return Fail("json: malformed text");
  }
}

OrderedJson FloatValue(float v) {
  // The shortest text that gives back this float, read as a double, so that
  // 0.1f is written 0.1 rather than 0.10000000149011612.
  if (!std::isfinite(v)) return OrderedJson(static_cast<double>(v));
  char buf[64];
  // The float overload picks the digits by float precision; widening v first would bring the long
  // form back. One byte is held back for the terminator that strtod needs.
  auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
  *r.ptr = '\0';
  return OrderedJson(std::strtod(buf, nullptr));
}

// Builds the message from the keys entered so far, for example: cannot read string as integer for
// key "user.age". List positions are not part of the path, because ReadList enters no key.
void ReadState::Mismatch(std::string_view got, std::string_view want) {
  if (first_) return;
  std::string text = "json: cannot read ";
  text.append(got).append(" as ").append(want);
  if (!path_.empty()) {
    text += " for key \"";
    for (std::size_t i = 0; i < path_.size(); ++i) {
      if (i) text += '.';
      text.append(path_[i]);
    }
    text += '"';
  }
  first_ = Error(std::move(text));
}

// A failure undoes nothing: fields that could be read have already been assigned.
Status ReadState::Finish() const {
  if (first_) return std::unexpected(*first_);
  return {};
}

template <class J>
static std::string_view TypeNameOf(const J& j) {
  switch (j.type()) {
    case nlohmann::detail::value_t::null:
      return "null";
    case nlohmann::detail::value_t::boolean:
      return "boolean";
    case nlohmann::detail::value_t::number_float:
      return "number";
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
      return "number";
    case nlohmann::detail::value_t::string:
      return "string";
    case nlohmann::detail::value_t::array:
      return "array";
    case nlohmann::detail::value_t::object:
      return "object";
    default:
      return "value";
  }
}

std::string_view TypeName(const Json& j) { return TypeNameOf(j); }
std::string_view TypeName(const OrderedJson& j) { return TypeNameOf(j); }

}  // namespace detail

}  // namespace ormelvik::json
