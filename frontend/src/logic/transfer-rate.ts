// The rate of an upload and the time it still needs, as a person can read
// them: smoothed so that they do not jump with each progress event (one
// about every 100 ms), and none at all until the rate has settled. A start
// is often slow (the connection, the first reads of the disk) and a rate
// read then would promise hours for what takes seconds.

export interface RateTiming {
  // The rate shown is that of the bytes of this last stretch of time (or
  // of all since the first byte, while that is shorter)...
  longMs: number;
  // ...and it is steady once the rate of this shorter, later stretch has
  // stayed this close to it (a fraction of it) for `steadySamples` events
  // in a row, after at least `settleMs` since the first byte.
  shortMs: number;
  tolerance: number;
  steadySamples: number;
  settleMs: number;
}

export const RATE_TIMING: RateTiming = {
  longMs: 4000,
  shortMs: 1000,
  tolerance: 0.25,
  steadySamples: 5,
  settleMs: 2000,
};

export interface RateEstimate {
  // Bytes sent so far, at a moment in milliseconds; moments only grow.
  add(atMs: number, bytes: number): void;
  // Bytes per second, or undefined while the rate is not steady.
  bytesPerSecond(): number | undefined;
  // Seconds until `total` bytes are sent, or undefined while not steady.
  secondsLeft(total: number): number | undefined;
}

type Sample = { at: number; bytes: number };

export function createRateEstimate(timing: RateTiming = RATE_TIMING): RateEstimate {
  // Those of the last `longMs`, and the one just before them.
  const samples: Sample[] = [];
  let startedAt: number | undefined;
  let steadyRun = 0;
  let steady = false;
  let shown: number | undefined;

  // The rate since the last sample at or before `from`.
  const rateSince = (from: number): number => {
    const last = samples[samples.length - 1];
    let i = samples.length - 1;
    while (i > 0 && samples[i].at > from) i--;
    const first = samples[i];
    return last.at > first.at ? ((last.bytes - first.bytes) * 1000) / (last.at - first.at) : 0;
  };

  return {
    add(atMs, bytes) {
      const last = samples[samples.length - 1];
      if (last && (atMs <= last.at || bytes < last.bytes)) return;
      // The clock starts with the first byte, not with the request.
      if (startedAt === undefined) {
        if (bytes <= 0) return;
        startedAt = atMs;
      }
      samples.push({ at: atMs, bytes });
      while (samples.length > 2 && samples[1].at <= atMs - timing.longMs) samples.shift();
      if (samples.length < 2) return;
      const long = rateSince(atMs - timing.longMs);
      shown = long;
      if (steady) return;
      const short = rateSince(atMs - timing.shortMs);
      const close = long > 0 && Math.abs(short - long) <= timing.tolerance * long;
      steadyRun = close ? steadyRun + 1 : 0;
      steady = atMs - startedAt >= timing.settleMs && steadyRun >= timing.steadySamples;
    },
    bytesPerSecond() {
      return steady ? shown : undefined;
    },
    secondsLeft(total) {
      if (!steady || !shown) return undefined;
      return Math.max(0, total - samples[samples.length - 1].bytes) / shown;
    },
  };
}
