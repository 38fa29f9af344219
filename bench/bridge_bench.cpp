// bench-needs: app
// The page bridge in the real window and web view: how many calls per second
// cross page -> bound method -> page, and how many MB/s of 64 KiB chunks
// (as Base64 text, the way the page feeds file bytes) get through. Prints
// figures; needs a display (run it under scripts/in-test-session.sh).
//
//   bridge_bench [rounds]
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bridge/bridge_dispatcher.hpp"
#include "core/embedded_files.hpp"
#include "core/try.hpp"
#include "platform/base64.hpp"
#include "shell/app_window.hpp"
#include "support/view_driver.hpp"

namespace {

using namespace ormelvik;

const EmbeddedFile kPage[] = {
    {"index.html",
     "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head>"
     "<body>bench</body></html>"},
};

// The page's side: `count` calls one after the other (or `inFlight` at a
// time), timed with the page's own clock. Chunks are 64 KiB of bytes made
// into Base64 in the page, once, outside the timing.
constexpr const char* kScript = R"JS(
  const bytes = new Uint8Array(65536);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 31 + 7) & 255;
  let bin = '';
  for (let i = 0; i < bytes.length; ++i) bin += String.fromCharCode(bytes[i]);
  const chunk = btoa(bin);
  const run = async (count, inFlight, call) => {
    const t0 = performance.now();
    let next = 0;
    const worker = async () => { while (next < count) { next++; await call(); } };
    await Promise.all(Array.from({length: inFlight}, worker));
    return (performance.now() - t0) / 1000;
  };
  const R = ROUNDS;
  const out = {chunkChars: chunk.length};
  // Warm-up: the page's code compiled, the first threads made.
  await run(200, 1, () => backend.bench.Calls.Tiny());
  await run(20, 1, () => backend.bench.Calls.Sink(chunk));
  out.tiny = await run(20 * R, 1, () => backend.bench.Calls.Tiny());
  out.tiny4 = await run(20 * R, 4, () => backend.bench.Calls.Tiny());
  out.echo = await run(R, 1, async () => {
    const back = await backend.bench.Calls.Echo(chunk);
    if (back.length !== chunk.length) throw 'short echo';
  });
  out.sink = await run(R, 1, () => backend.bench.Calls.Sink(chunk));
  out.sink4 = await run(R, 4, () => backend.bench.Calls.Sink(chunk));
  return out;
)JS";

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  shell::InitToolkit("eu.ormelvik.Ormelvik", "ormel.vik");
  auto bridge = std::make_shared<BridgeDispatcher>();
  bridge->BindFunction("bench.Calls.Tiny", []() -> Status { return Ok(); });
  bridge->BindFunction("bench.Calls.Echo", [](std::string chunk) -> Result<std::string> { return chunk; });
  // What the upload path does with a chunk: decode it, hand it on.
  bridge->BindFunction("bench.Calls.Sink", [](std::string chunk) -> Status {
    std::vector<char> out(Base64DecodedMaxSize(chunk.size()));
    auto n = Base64StdDecodeInto(chunk, out);
    ORMELVIK_TRY(n);
    if (*n != 65536) return Fail("wrong chunk size");
    return Ok();
  });
  shell::AppWindow window(
      shell::WindowSettings{"ormel.vik", 400, 700, {}, EmbeddedTree(kPage), nullptr, nullptr}, bridge);
  window.Show();
  if (!testing::WaitForBridge(window.View())) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  std::string script = kScript;
  script.replace(script.find("ROUNDS"), 6, std::to_string(rounds));
  auto r = testing::RunInPage(window.View(), script, std::chrono::minutes(20));
  if (!r) {
    std::fprintf(stderr, "bench failed: %s\n", r.error().Text().c_str());
    return 1;
  }
  auto f = nlohmann::json::parse(*r);
  const double chunk_mb = f["chunkChars"].get<double>() / 1e6;
  const double raw_mb = 65536 / 1e6;
  auto line = [](const char* what, double count, double secs, const char* unit, double per) {
    std::printf("%-52s %9.0f %s/s  (%d in %.2f s)", what, count / secs, unit, static_cast<int>(count),
                secs);
    if (per > 0) std::printf("  %7.1f MB/s", count * per / secs);
    std::printf("\n");
  };
  std::printf("page bridge, real web view, %d rounds, chunk %.0f Base64 chars (64 KiB)\n", rounds,
              f["chunkChars"].get<double>());
  line("tiny calls, one at a time", 20.0 * rounds, f["tiny"].get<double>(), "calls", 0);
  line("tiny calls, 4 in flight", 20.0 * rounds, f["tiny4"].get<double>(), "calls", 0);
  line("64 KiB Base64 echo, one at a time (Base64 MB each way)", rounds, f["echo"].get<double>(), "trips",
       chunk_mb);
  line("64 KiB Base64 to a decoding sink, one at a time (file MB)", rounds, f["sink"].get<double>(),
       "calls", raw_mb);
  line("64 KiB Base64 to a decoding sink, 4 in flight (file MB)", rounds, f["sink4"].get<double>(), "calls",
       raw_mb);

  // The back end's own share of a chunk call, without the view: parsing the
  // message, reading the argument, decoding, answering.
  std::string bytes(65536, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 255);
  const std::string message = nlohmann::json::array({"bench.Calls.Sink", {Base64StdEncode(bytes)}}).dump();
  const int local = rounds * 10;
  auto cpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  };
  auto t0 = std::chrono::steady_clock::now();
  double c0 = cpu();
  for (int i = 0; i < local; ++i) {
    auto call = nlohmann::json::parse(message);
    if (!bridge->CallParsed(call[0].get<std::string>(), call[1])) return 1;
  }
  double cpu_secs = cpu() - c0;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  line("same sink call without the view (parse, read, decode)", local, secs, "calls", raw_mb);
  std::printf("%-52s %9.1f us CPU per call\n", "  of which the CPU time", cpu_secs / local * 1e6);
  std::fflush(stdout);
  // Same ending as the program: no exit handlers behind detached threads.
  std::_Exit(0);
}
