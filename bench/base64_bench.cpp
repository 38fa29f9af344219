// Decoding the page's upload chunks: 64 KiB of file bytes arrive as one
// Base64 text of about 87 KiB per bridge call.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/base64.hpp"

namespace {

// The fixed seed gives the same bytes in every run, so figures from different runs compare the
// same work.
std::string RandomBytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The output buffer is allocated once, before the loop, so the timing holds the decoding alone;
// BM_Base64StdDecode64KiB below also pays for a new result in each iteration.
void BM_Base64StdDecodeInto64KiB(benchmark::State& state) {
  const std::string text = ormelvik::Base64StdEncode(RandomBytes(64 * 1024));
  std::string out(ormelvik::Base64DecodedMaxSize(text.size()), '\0');
  for (auto _ : state) {
    auto n = ormelvik::Base64StdDecodeInto(text, out);
    benchmark::DoNotOptimize(n);
    // Makes the compiler treat the bytes written to `out` as read, so it can't drop the writes.
    benchmark::ClobberMemory();
  }
  // Counts the 65536 decoded bytes per iteration, not the longer Base64 text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * 1024);
}
BENCHMARK(BM_Base64StdDecodeInto64KiB);

void BM_Base64StdDecode64KiB(benchmark::State& state) {
  const std::string text = ormelvik::Base64StdEncode(RandomBytes(64 * 1024));
  for (auto _ : state) {
    auto s = ormelvik::Base64StdDecode(text);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * 1024);
}
BENCHMARK(BM_Base64StdDecode64KiB);

void BM_Base64StdEncode64KiB(benchmark::State& state) {
  const std::string data = RandomBytes(64 * 1024);
  for (auto _ : state) {
    auto s = ormelvik::Base64StdEncode(data);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * 1024);
}
BENCHMARK(BM_Base64StdEncode64KiB);

}  // namespace
