#include "platform/semver.hpp"

#include <algorithm>
#include <charconv>

#include "core/try.hpp"

namespace ormelvik {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty text as well, so the parsers refuse empty pieces before asking.
bool AllDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), IsDigit); }

Error Invalid(std::string_view text, const std::string& why) {
  return Error("invalid semantic version \"" + std::string(text) + "\": " + why);
}

// A version number: digits only, no leading zero unless it is "0".
Result<std::uint64_t> ParseNumber(std::string_view whole, std::string_view part, const char* name) {
  if (part.empty()) return std::unexpected(Invalid(whole, std::string(name) + " is empty"));
  if (!AllDigits(part)) return std::unexpected(Invalid(whole, std::string(name) + " is not a number"));
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(Invalid(whole, std::string(name) + " has a leading zero"));
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || ptr != part.data() + part.size())
    return std::unexpected(Invalid(whole, std::string(name) + " is too large"));
  return v;
}

// Splits at the dots and checks each identifier. The loop body runs even for an empty part, so
// "1.0.0-" and "1.0.0+" fail as having an empty identifier.
Result<std::vector<std::string>> ParseIdentifiers(std::string_view whole, std::string_view part,
                                                  bool prerelease) {
  const char* what = prerelease ? "pre-release" : "build metadata";
  std::vector<std::string> ids;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = part.find('.', start);
    std::string_view id = part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
    // Also catches doubled and trailing dots, as in "a..b" and "a.".
    if (id.empty()) return std::unexpected(Invalid(whole, std::string(what) + " has an empty identifier"));
    if (!std::all_of(id.begin(), id.end(), IsIdentChar))
      return std::unexpected(Invalid(whole, std::string(what) + " has an invalid character"));
    // "01" is refused, while "0" and "0a" pass; build metadata may hold "001", since it is never
    // compared as a number.
    if (prerelease && id.size() > 1 && id[0] == '0' && AllDigits(id))
      return std::unexpected(Invalid(whole, "numeric pre-release identifier has a leading zero"));
    ids.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return ids;
}

// Numeric identifiers have no leading zeros, so the longer one is larger
// and equal lengths compare as text; no size limit applies.
int CompareNumeric(std::string_view a, std::string_view b) {
  // "9" ranks below "10" by length alone, where a text comparison would put it above.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int CompareIdentifier(std::string_view a, std::string_view b) {
  bool an = AllDigits(a), bn = AllDigits(b);
  if (an && bn) return CompareNumeric(a, b);
  if (an != bn) return an ? -1 : 1;  // numeric ranks below alphanumeric
  int c = a.compare(b);              // ASCII order
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

template <class T>
int Cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

Result<SemVer> SemVer::Parse(std::string_view text) {
  std::string_view rest = text;
  SemVer v;
  std::string_view build_part, pre_part;
  bool has_build = false, has_pre = false;
  if (auto plus = rest.find('+'); plus != rest.npos) {
    build_part = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (auto dash = rest.find('-'); dash != rest.npos) {
    pre_part = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  std::string_view nums[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if (i < 2) {
      if (dot == rest.npos) return std::unexpected(Invalid(text, "expected MAJOR.MINOR.PATCH"));
      nums[i] = rest.substr(0, dot);
      rest = rest.substr(dot + 1);
    } else {
      if (dot != rest.npos) return std::unexpected(Invalid(text, "expected MAJOR.MINOR.PATCH"));
      nums[i] = rest;
    }
  }
  static constexpr const char* kNames[] = {"major version", "minor version", "patch version"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = ParseNumber(text, nums[i], kNames[i]);
    ORMELVIK_TRY(n);
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = ParseIdentifiers(text, pre_part, true);
    ORMELVIK_TRY(ids);
    v.prerelease = std::move(*ids);
  }
  if (has_build) {
    auto ids = ParseIdentifiers(text, build_part, false);
    ORMELVIK_TRY(ids);
    v.build = std::move(*ids);
  }
  return v;
}

std::string SemVer::String() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The first identifier brings the "-" and the others a dot; an empty list adds nothing.
  for (std::size_t i = 0; i < prerelease.size(); ++i) s += (i == 0 ? "-" : ".") + prerelease[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

int Compare(const SemVer& a, const SemVer& b) {
  // A non-zero result decides at once; later fields count only when all earlier ones are equal.
  if (int c = Cmp(a.major, b.major)) return c;
  if (int c = Cmp(a.minor, b.minor)) return c;
  if (int c = Cmp(a.patch, b.patch)) return c;
  // A pre-release ranks below the release itself.
  bool a_pre = !a.prerelease.empty(), b_pre = !b.prerelease.empty();
  // With at most one pre-release there are no identifiers to compare: 1.0.0-rc ranks below 1.0.0,
  // and two plain releases are equal.
  if (!a_pre || !b_pre) return a_pre == b_pre ? 0 : (a_pre ? -1 : 1);
  std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = CompareIdentifier(a.prerelease[i], b.prerelease[i])) return c;
  // When all shared identifiers are equal, the shorter list ranks lower: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return Cmp(a.prerelease.size(), b.prerelease.size());
}

}  // namespace ormelvik
