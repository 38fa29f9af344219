// A value drawn on screen that moves to each new target in a straight line
// over a fixed time, as a linear CSS transition would, but drawn at a capped
// frame rate and only when it has moved visibly. During a fast upload the
// progress ring's gauge glides all the time (a new target every 100 ms, each
// glide 150 ms long); as a CSS transition the page repainted it on every
// display frame, and on a machine without a GPU that competed with the
// upload itself for the processor.

export interface GlideTiming {
  // How long one glide takes, start to target.
  durationMs: number;
  // The least time between two draws of a glide (its last one excepted).
  frameMs: number;
  // A change smaller than this is not drawn, except at the glide's end.
  minStep: number;
}

export interface GlideClock {
  now(): number;
  later(fn: () => void, ms: number): unknown;
  cancel(handle: unknown): void;
}

export const browserClock: GlideClock = {
  now: () => performance.now(),
  later: (fn, ms) => setTimeout(fn, ms),
  cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface Glide {
  // Moves to `target`: gliding from wherever the value stands now, or at
  // once when `animate` is false.
  set(target: number, animate: boolean): void;
  // Ends any glide where it stands; nothing is drawn after this.
  stop(): void;
}

export function createGlide(
  initial: number,
  draw: (value: number) => void,
  timing: GlideTiming,
  clock: GlideClock = browserClock,
): Glide {
  let drawn = initial;
  let from = initial;
  let to = initial;
  let start = 0;
  let pending: unknown = undefined;
  draw(initial);

  const at = (t: number) => (t >= start + timing.durationMs ? to : from + ((to - from) * (t - start)) / timing.durationMs);
  const show = (value: number) => {
    if (value === drawn) return;
    drawn = value;
    draw(value);
  };
  const stop = () => {
    if (pending !== undefined) clock.cancel(pending);
    pending = undefined;
  };
  const tick = () => {
    pending = undefined;
    const t = clock.now();
    const value = at(t);
    if (value === to) return show(to);
    if (Math.abs(value - drawn) >= timing.minStep) show(value);
    pending = clock.later(tick, Math.min(timing.frameMs, start + timing.durationMs - t));
  };

  return {
    set(target, animate) {
      const t = clock.now();
      stop();
      from = animate ? at(t) : target;
      to = target;
      start = t;
      if (from === to) return show(to);
      pending = clock.later(tick, Math.min(timing.frameMs, timing.durationMs));
    },
    stop,
  };
}
