// Base64, standard and URL-safe.
//
// For any input:
// - text that a decoder accepts encodes back to itself (strict decoding
//   knows one spelling per byte string), and any bytes encode to text that
//   decodes back to them;
// - the AVX2 blocks of the standard decoder and the byte-wise loop give the
//   same bytes or the same error (position included) on the same text: the
//   input as text, the encoding of the input with one byte replaced (long,
//   almost valid text whose fault may sit anywhere in a block), each cut in
//   two at a chosen point and placed behind a chosen number of valid
//   quanta, so that every alignment to the blocks is met;
// - decoding writes within Base64DecodedMaxSize (exactly sized buffers let
//   AddressSanitizer see an overrun), and an error names a byte of the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/base64.hpp"

namespace {

using namespace ormelvik;

std::string Outcome(const Result<std::size_t>& r, const std::vector<char>& out) {
  if (!r) return "error: " + r.error().Text();
  return "bytes: " + std::string(out.data(), *r);
}

void CheckErrorPosition(const Result<std::string>& r, std::string_view text) {
  if (r) return;
  constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
  const std::string& msg = r.error().Text();
  FUZZ_CHECK(msg.starts_with(kPrefix), "unexpected error text: " + msg);
  std::size_t at = std::stoull(msg.substr(kPrefix.size()));
  FUZZ_CHECK(at <= text.size(), "error beyond the text: " + msg + " for " + fuzz::Quoted(text));
}

void CheckPathsAgree(std::string_view text) {
  std::vector<char> fast(Base64DecodedMaxSize(text.size()));
  std::vector<char> plain(Base64DecodedMaxSize(text.size()));
  auto a = Base64StdDecodeInto(text, fast);
  auto b = Base64StdDecodeScalarInto(text, plain);
  FUZZ_CHECK(Outcome(a, fast) == Outcome(b, plain), "AVX2 and scalar disagree on " + fuzz::Quoted(text) +
                                                        ": " + Outcome(a, fast) + " / " +
                                                        Outcome(b, plain));
}

void CheckStd(std::string_view text) {
  auto decoded = Base64StdDecode(text);
  CheckErrorPosition(decoded, text);
  if (decoded)
    FUZZ_CHECK(Base64StdEncode(*decoded) == text, "accepted a second spelling: " + fuzz::Quoted(text));
}

void CheckUrl(std::string_view text) {
  auto decoded = Base64UrlDecode(text);
  CheckErrorPosition(decoded, text);
  if (decoded)
    FUZZ_CHECK(Base64UrlEncode(*decoded) == text, "accepted a second spelling: " + fuzz::Quoted(text));
}

void CheckRoundTrip(std::string_view data) {
  auto std_back = Base64StdDecode(Base64StdEncode(data));
  FUZZ_CHECK(std_back && *std_back == data, "standard encoding does not decode back");
  auto url_back = Base64UrlDecode(Base64UrlEncode(data));
  FUZZ_CHECK(url_back && *url_back == data, "URL-safe encoding does not decode back");
}

// The text, its two pieces around `cut`, each behind `lead` valid quanta.
void CheckSplits(std::string_view text, std::size_t cut, std::size_t lead) {
  cut = text.empty() ? 0 : cut % (text.size() + 1);
  const std::string prefix(lead * 4, 'Q');
  for (std::string_view piece : {text, text.substr(0, cut), text.substr(cut)}) {
    CheckPathsAgree(piece);
    CheckPathsAgree(prefix + std::string(piece));
  }
}

}  // namespace

// Said once at the start: on a processor without AVX2 the paths cannot be
// compared, and the run should show it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::fprintf(stderr, "base64: AVX2 blocks %s\n", Base64StdDecodeUsesAvx2() ? "on" : "off (not compared)");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t cut = in.Short();
  const std::size_t lead = in.Byte() % 9;
  const std::size_t at = in.Short();
  const char replacement = static_cast<char>(in.Byte());
  const std::string_view text = in.Rest();

  CheckStd(text);
  CheckUrl(text);
  CheckRoundTrip(text);
  CheckSplits(text, cut, lead);

  std::string almost = Base64StdEncode(text);
  if (!almost.empty()) almost[at % almost.size()] = replacement;
  CheckStd(almost);
  CheckSplits(almost, cut, lead);
  return 0;
}
