// The update manifest and semantic versions.
//
// The input is a manifest, evaluated by the update check through its own
// entry point (the manifest host answering with the input), and its lines
// are version texts. For any input:
// - SemVer::Parse accepts exactly the texts of the grammar of Semantic
//   Versioning 2.0.0 (its published regular expression), except numbers
//   beyond 64 bits, which it refuses; String() gives back the text parsed
//   (the grammar has one spelling per version);
// - Compare is a total preorder (reflexive, antisymmetric in sign,
//   transitive over every triple), equal exactly when the versions differ
//   at most in build metadata; a pre-release ranks below its release, and
//   one more pre-release identifier ranks higher;
// - the check offers a build only when "latest" is newer than this program,
//   taking the first entry for it, this system and this architecture, with
//   an address that the shell will open; it offers nothing when "latest" is
//   not newer.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "canned_http.hpp"
#include "core/json_mapping.hpp"
#include "dto/versions_db.hpp"
#include "fuzz_check.hpp"
#include "platform/external_url.hpp"
#include "platform/semver.hpp"
#include "service/update_service.hpp"

namespace {

using namespace ormelvik;

constexpr std::string_view kCurrent = "0.4.1";
constexpr std::string_view kArch = "all";
constexpr std::string_view kOs = "linux";

// Longer texts are left out of the grammar check: the regular expression
// engine backtracks recursively.
constexpr std::size_t kGrammarLimit = 200;

bool InGrammar(std::string_view text) {
  static const std::regex kSemVer(
      R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?)");
  return std::regex_match(text.begin(), text.end(), kSemVer);
}

// A MAJOR, MINOR or PATCH number beyond 64 bits.
bool HasHugeNumber(std::string_view text) {
  std::string_view core = text.substr(0, text.find_first_of("-+"));
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    std::string_view n = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (n.size() > 20 || (n.size() == 20 && n > "18446744073709551615")) return true;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

int Sign(int v) { return (v > 0) - (v < 0); }

std::optional<SemVer> CheckParse(std::string_view text) {
  auto v = SemVer::Parse(text);
  if (text.size() <= kGrammarLimit) {
    bool grammar = InGrammar(text);
    if (v) FUZZ_CHECK(grammar, "parsed a text outside the grammar: " + fuzz::Quoted(text));
    else
      FUZZ_CHECK(!grammar || HasHugeNumber(text),
                 "refused a version of the grammar: " + fuzz::Quoted(text) + ": " + v.error().Text());
  }
  if (!v) return std::nullopt;
  FUZZ_CHECK(v->String() == text, "String() of " + fuzz::Quoted(text) + " is " + fuzz::Quoted(v->String()));
  return *v;
}

SemVer Without(SemVer v, bool prerelease, bool build) {
  if (prerelease) v.prerelease.clear();
  if (build) v.build.clear();
  return v;
}

void CheckOrder(const std::vector<SemVer>& vs) {
  for (const auto& a : vs) {
    FUZZ_CHECK(Compare(a, a) == 0, "not reflexive: " + a.String());
    FUZZ_CHECK(Compare(a, Without(a, false, true)) == 0, "build metadata counted: " + a.String());
    if (!a.prerelease.empty()) {
      FUZZ_CHECK(Compare(a, Without(a, true, false)) < 0,
                 "pre-release not below its release: " + a.String());
      SemVer longer = a;
      longer.prerelease.push_back("0");
      FUZZ_CHECK(Compare(a, longer) < 0, "a longer pre-release does not rank higher: " + a.String());
    }
    for (const auto& b : vs) {
      const int ab = Compare(a, b);
      FUZZ_CHECK(Sign(ab) == -Sign(Compare(b, a)), "not antisymmetric: " + a.String() + " " + b.String());
      const bool same =
          a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.prerelease == b.prerelease;
      FUZZ_CHECK((ab == 0) == same, "equal precedence wrongly decided: " + a.String() + " " + b.String());
      for (const auto& c : vs) {
        if (ab <= 0 && Compare(b, c) <= 0)
          FUZZ_CHECK(Compare(a, c) <= 0,
                     "not transitive: " + a.String() + " " + b.String() + " " + c.String());
      }
    }
  }
}

void CheckUpdateDecision(std::string_view text) {
  HttpResponse answer;
  answer.status = 200;
  answer.body = std::string(text);
  // A zero time limit keeps the check from starting a timer thread for every
  // input; the canned client answers whatever its context says.
  service::UpdateService check("https://download.example/repo.json", std::string(kCurrent),
                               std::string(kArch), std::string(kOs), Clock::duration::zero(),
                               std::make_shared<fuzz::CannedHttpClient>(answer));
  auto offer = check.CheckForUpdates(Context::Background());
  if (!offer) return;
  auto db = json::Decode<dto::VersionsDB>(text);
  FUZZ_CHECK(db.has_value(), "evaluated a manifest that does not read");
  const auto& widget = db->Apps.Widget;
  auto latest = SemVer::Parse(widget.Latest);
  FUZZ_CHECK(latest.has_value(), "evaluated an invalid latest version");
  const bool newer = Compare(*SemVer::Parse(kCurrent), *latest) < 0;
  if (!*offer) {
    FUZZ_CHECK(!newer, "no offer for a newer version " + widget.Latest);
    return;
  }
  FUZZ_CHECK(newer, "offered " + widget.Latest + ", which is not newer");
  const dto::AppVersion& got = **offer;
  FUZZ_CHECK(got.Version == widget.Latest && got.Arch == kArch && got.Os == kOs,
             "offered an entry for another version or system");
  for (const auto& v : widget.Versions) {
    if (v.Version == widget.Latest && v.Arch == kArch && v.Os == kOs) {
      FUZZ_CHECK(v.DownloadURL == got.DownloadURL, "did not offer the first matching entry");
      break;
    }
  }
  FUZZ_CHECK(IsExternalUrl(got.DownloadURL),
             "offered an address the shell will not open: " + fuzz::Quoted(got.DownloadURL));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckUpdateDecision(text);

  // Every line, and the manifest's own versions, as version texts.
  std::vector<std::string> texts;
  for (std::size_t start = 0; start <= text.size() && texts.size() < 24;) {
    std::size_t nl = text.find('\n', start);
    texts.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (auto db = json::Decode<dto::VersionsDB>(text)) {
    texts.push_back(db->Apps.Widget.Latest);
    for (const auto& v : db->Apps.Widget.Versions)
      if (texts.size() < 32) texts.push_back(v.Version);
  }
  // The order laws over at most 16 versions (every triple is compared).
  std::vector<SemVer> parsed;
  for (const auto& t : texts)
    if (auto v = CheckParse(t); v && parsed.size() < 16) parsed.push_back(std::move(*v));
  CheckOrder(parsed);
  return 0;
}
