import { describe, expect, it } from "vitest";
import { createGlide, type GlideClock } from "../../src/logic/glide";

// A clock that only moves when told, running what falls due on the way.
function fakeClock() {
  let time = 0;
  let timers: { at: number; fn: () => void; id: number }[] = [];
  let next = 0;
  const clock: GlideClock = {
    now: () => time,
    later: (fn, ms) => {
      timers.push({ at: time + ms, fn, id: ++next });
      return next;
    },
    cancel: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
  };
  const advance = (ms: number) => {
    const end = time + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const due = timers[0];
      if (!due || due.at > end) break;
      timers.shift();
      time = due.at;
      due.fn();
    }
    time = end;
  };
  return { clock, advance, pending: () => timers.length };
}

const TIMING = { durationMs: 150, frameMs: 33, minStep: 0.5 };

function glideWith(initial: number) {
  const { clock, advance, pending } = fakeClock();
  const drawn: { at: number; value: number }[] = [];
  const glide = createGlide(initial, (value) => drawn.push({ at: clock.now(), value }), TIMING, clock);
  return { glide, drawn, advance, pending };
}

describe("createGlide", () => {
  it("draws the start, then glides linearly to the target in 150 ms at about 30 frames a second", () => {
    const { glide, drawn, advance, pending } = glideWith(300);
    glide.set(0, true);
    advance(1000);
    expect(drawn).toEqual([
      { at: 0, value: 300 },
      { at: 33, value: 234 },
      { at: 66, value: 168 },
      { at: 99, value: 102 },
      { at: 132, value: 36 },
      { at: 150, value: 0 },
    ]);
    expect(pending()).toBe(0); // nothing left running once there
  });

  it("goes at once without motion, and draws nothing for a target it already shows", () => {
    const { glide, drawn, advance } = glideWith(10);
    glide.set(4, false);
    glide.set(4, true);
    advance(1000);
    expect(drawn.map((d) => d.value)).toEqual([10, 4]);
  });

  it("skips frames that would not move the gauge visibly, yet always reaches the target", () => {
    const { glide, drawn, advance } = glideWith(100);
    glide.set(99.6, true); // 0.4 in all: only the end is worth a frame
    advance(1000);
    expect(drawn).toEqual([
      { at: 0, value: 100 },
      { at: 150, value: 99.6 },
    ]);
  });

  it("turns towards a new target from where it stands, without a jump", () => {
    const { glide, drawn, advance } = glideWith(300);
    glide.set(0, true);
    advance(100); // frames at 33, 66 and 99; at 100 it stands at 100
    glide.set(200, true);
    advance(1000);
    expect(drawn.map((d) => d.value)).toEqual([300, 234, 168, 102, 122, 144, 166, 188, 200]);
    expect(drawn.at(-1)?.at).toBe(250);
  });

  it("draws nothing more once stopped", () => {
    const { glide, drawn, advance, pending } = glideWith(300);
    glide.set(0, true);
    advance(40);
    glide.stop();
    advance(1000);
    expect(drawn.map((d) => d.value)).toEqual([300, 234]);
    expect(pending()).toBe(0);
  });
});
