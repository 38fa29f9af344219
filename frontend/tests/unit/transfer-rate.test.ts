import { describe, expect, it } from "vitest";
import { createRateEstimate } from "../../src/logic/transfer-rate";

const MB = 1e6;

// Feeds progress every 100 ms for `seconds`, each event's bytes from
// `bytesAt(ms)`; answers what the estimate said after each event.
function run(bytesAt: (ms: number) => number, seconds: number, total = 1e12) {
  const estimate = createRateEstimate();
  const said: Array<{ at: number; rate?: number; left?: number }> = [];
  for (let at = 0; at <= seconds * 1000; at += 100) {
    estimate.add(at, bytesAt(at));
    said.push({ at, rate: estimate.bytesPerSecond(), left: estimate.secondsLeft(total) });
  }
  return said;
}

const firstFigure = (said: ReturnType<typeof run>) => said.find((s) => s.rate !== undefined);

describe("the rate of an upload", () => {
  it("says nothing in the first two seconds, then the rate and the time left of an even upload", () => {
    const said = run((ms) => 100 * MB * (ms / 1000), 6, 1000 * MB);
    const first = firstFigure(said)!;
    expect(first.at).toBeGreaterThanOrEqual(2000);
    expect(first.at).toBeLessThan(3000);
    const last = said.at(-1)!;
    expect(last.rate! / (100 * MB)).toBeCloseTo(1, 2);
    // 400 MB left at 100 MB/s.
    expect(last.left).toBeCloseTo(4, 1);
  });

  it("waits out a slow start instead of promising hours", () => {
    // One second at 1 MB/s (connecting, the disk's first reads), then 100 MB/s.
    const said = run((ms) => (ms <= 1000 ? MB * (ms / 1000) : MB + 100 * MB * ((ms - 1000) / 1000)), 8);
    const shown = said.filter((s) => s.rate !== undefined);
    expect(shown.length).toBeGreaterThan(0);
    for (const s of shown) expect(s.rate!).toBeGreaterThan(70 * MB);
  });

  it("holds still while the events come in bursts", () => {
    // Bytes come in bursts, 50 and 150 MB/s in turn: 100 MB/s on average.
    let sent = 0;
    const steps: number[] = [];
    for (let i = 0; i <= 100; i++) steps.push((sent += i % 2 ? 15 * MB : 5 * MB));
    const said = run((ms) => steps[ms / 100], 10);
    const shown = said.filter((s) => s.rate !== undefined).map((s) => s.rate!);
    expect(shown.length).toBeGreaterThan(0);
    for (const rate of shown) expect(Math.abs(rate / (100 * MB) - 1)).toBeLessThan(0.1);
    for (let i = 1; i < shown.length; i++) expect(Math.abs(shown[i] / shown[i - 1] - 1)).toBeLessThan(0.05);
  });

  it("says nothing of an upload that has not sent a byte", () => {
    expect(firstFigure(run(() => 0, 10))).toBeUndefined();
  });
});
