// The bytes a service sent before it closed the connection on an upload it
// refused, read as its answer when curl never got to them.
//
// For any bytes (the first two bytes pick where they are cut):
// - WholeAnswer takes them only as an HTTP/1.x answer with a final status
//   of three digits (200 to 999) that ends its status code, a decimal
//   Content-Length (the first one) and no Transfer-Encoding, and then the
//   body is exactly that many bytes after the head;
// - every header it gives has a name, and an answer written back from what
//   it gives reads back the same;
// - a part of an answer is no answer, and what follows the body changes
//   nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/http/early_answer.hpp"

namespace {

using namespace ormelvik;

std::string Describe(const std::optional<HttpResponse>& a) {
  if (!a) return "no answer";
  std::string out = std::to_string(a->status) + " [";
  for (const auto& [name, value] : a->headers) out += fuzz::Quoted(name) + ": " + fuzz::Quoted(value) + " ";
  return out + "] " + fuzz::Quoted(a->body);
}

bool Same(const std::optional<HttpResponse>& a, const std::optional<HttpResponse>& b) {
  if (!a || !b) return !a && !b;
  return a->status == b->status && a->headers == b->headers && a->body == b->body;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number's digits without leading zeros ("0" for zero).
std::string_view Significant(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

// The answer as a service would write it from what was read.
std::string WrittenBack(const HttpResponse& a) {
  std::string out = "HTTP/1.1 " + std::to_string(a.status) + " Reason\r\n";
  for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
  return out + "\r\n" + a.body;
}

void Check(std::string_view bytes, std::size_t cutAt, std::string_view more) {
  const auto answer = WholeAnswer(bytes);
  if (!answer) return;
  const std::string what = fuzz::Quoted(bytes) + " read as " + Describe(answer);
  FUZZ_CHECK(bytes.starts_with("HTTP/1."), what);
  const auto headEnd = bytes.find("\r\n\r\n");
  const std::string_view statusLine = bytes.substr(0, bytes.find("\r\n"));
  const auto space = statusLine.find(' ');
  FUZZ_CHECK(space != std::string_view::npos, what);
  const std::string_view code = statusLine.substr(space + 1, 3);
  FUZZ_CHECK(AllDigits(code) && code == std::to_string(answer->status) && answer->status >= 200,
             "status " + what);
  FUZZ_CHECK(statusLine.size() == space + 4 || statusLine[space + 4] == ' ', "status " + what);

  const auto length = answer->Header("Content-Length");
  FUZZ_CHECK(length && AllDigits(*length), "Content-Length " + what);
  FUZZ_CHECK(!answer->Header("Transfer-Encoding"), "Transfer-Encoding " + what);
  const std::size_t bodyStart = headEnd + 4;
  FUZZ_CHECK(std::to_string(answer->body.size()) == Significant(*length), "body length " + what);
  FUZZ_CHECK(answer->body == bytes.substr(bodyStart, answer->body.size()), "body " + what);
  for (const auto& h : answer->headers) FUZZ_CHECK(!h.first.empty(), "a header without a name in " + what);

  const auto again = WholeAnswer(WrittenBack(*answer));
  FUZZ_CHECK(Same(answer, again), what + ", written back read as " + Describe(again));

  const std::size_t end = bodyStart + answer->body.size();
  const std::size_t cut = cutAt % end;
  const auto part = WholeAnswer(bytes.substr(0, cut));
  FUZZ_CHECK(!part,
             "the first " + std::to_string(cut) + " bytes of " + what + " read as " + Describe(part));
  const auto longer = WholeAnswer(std::string(bytes.substr(0, end)) + std::string(more));
  FUZZ_CHECK(Same(answer, longer),
             what + ", followed by " + fuzz::Quoted(more) + " read as " + Describe(longer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t cutAt = in.Short();
  const std::string_view bytes = in.Rest();
  // What may follow an answer: the bytes of the next one, or its first half.
  Check(bytes, cutAt, bytes.substr(0, cutAt % (bytes.size() + 1)));
  return 0;
}
