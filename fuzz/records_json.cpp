// Records: any text read as each record type by the records' JSON rules,
// written back and read again.
//
// For every record type and any input:
// - what a read accepted writes as text that reads back to the same record
//   (compared by its written form), and writing is stable from then on;
// - a read is idempotent: reading the same text again into the result
//   changes nothing (lists are replaced, never joined);
// - malformed text changes nothing, also in a filled record;
// - Decode and DecodeInto of a fresh record agree, failure included;
// - any JSON value Dump writes parses back to an equal value, and Dump of
//   that is the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_mapping.hpp"
#include "dto/records.hpp"
#include "fuzz_check.hpp"
#include "model/records.hpp"

namespace {

using namespace ormelvik;

template <class T>
void CheckRecord(std::string_view text, const std::optional<std::string_view>& malformed) {
  auto decoded = json::Decode<T>(text);
  T into{};
  auto st = json::DecodeInto(text, into);
  FUZZ_CHECK(decoded.has_value() == st.has_value(),
             "Decode and DecodeInto disagree on " + fuzz::Quoted(text));
  if (decoded)
    FUZZ_CHECK(json::Encode(*decoded) == json::Encode(into), "Decode and DecodeInto read differently");

  // Type errors still leave a record read as far as it goes: check it too.
  const std::string once = json::Encode(into);
  auto again = json::DecodeInto(text, into);
  FUZZ_CHECK(again.has_value() == st.has_value(), "a second read of the same text fails differently");
  FUZZ_CHECK(json::Encode(into) == once,
             "reading twice differs from reading once: " + once + " then " + json::Encode(into));

  auto back = json::Decode<T>(once);
  FUZZ_CHECK(back.has_value(), "written record does not read back: " + once + ": " +
                                   (back ? std::string() : back.error().Text()));
  FUZZ_CHECK(json::Encode(*back) == once, "round trip changed " + once + " into " + json::Encode(*back));

  if (malformed) {
    auto bad = json::DecodeInto(*malformed, into);
    FUZZ_CHECK(!bad.has_value(), "malformed text read as a record");
    FUZZ_CHECK(json::Encode(into) == once, "malformed text changed the record into " + json::Encode(into));
  }
}

// The text without its last byte, when the text parses and that does not
// (a cut-off file or answer): reading it must fail and leave a record alone.
std::optional<std::string_view> MalformedPrefix(std::string_view text) {
  if (text.empty() || !json::detail::Parse(text)) return std::nullopt;
  std::string_view cut = text.substr(0, text.size() - 1);
  if (json::detail::Parse(cut)) return std::nullopt;
  return cut;
}

void CheckDump(std::string_view text) {
  auto parsed = json::detail::Parse(text);
  if (!parsed) return;
  const std::string dumped = json::Dump(*parsed);
  auto reparsed = json::detail::Parse(dumped);
  FUZZ_CHECK(reparsed.has_value(), "Dump wrote text that does not parse: " + fuzz::Quoted(dumped));
  FUZZ_CHECK(*reparsed == *parsed, "Dump changed the value: " + fuzz::Quoted(dumped));
  FUZZ_CHECK(json::Dump(*reparsed) == dumped, "Dump is not stable: " + fuzz::Quoted(dumped) + " then " +
                                                  fuzz::Quoted(json::Dump(*reparsed)));
  // Never a raw "<", ">" or "&" (they cannot occur outside strings): the
  // text may be placed inside a script or a page.
  FUZZ_CHECK(dumped.find_first_of("<>&") == std::string::npos,
             "Dump left <, > or & unescaped: " + fuzz::Quoted(dumped));
}

using Check = void (*)(std::string_view, const std::optional<std::string_view>&);

// Every record type the program reads.
constexpr Check kRecords[] = {
    CheckRecord<model::UserConfig>,   CheckRecord<model::DefaultRemote>,
    CheckRecord<model::Oauth2Config>, CheckRecord<model::Session>,
    CheckRecord<model::User>,         CheckRecord<model::Organization>,
    CheckRecord<dto::LoginOptions>,   CheckRecord<dto::Document>,
    CheckRecord<dto::CreateLink>,     CheckRecord<dto::CreatedLinkResponse>,
    CheckRecord<dto::CreatedLink>,    CheckRecord<dto::Counter>,
    CheckRecord<dto::ErrorDTO>,
};

}  // namespace

// The first byte picks the record type, the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const Check check = kRecords[in.Byte() % std::size(kRecords)];
  const std::string_view text = in.Rest();
  CheckDump(text);
  check(text, MalformedPrefix(text));
  return 0;
}
