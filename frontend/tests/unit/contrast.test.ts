import { describe, expect, it } from "vitest";
import "../screens/contrast.js";

// The screen tests judge every colour pair with this arithmetic; these are
// ratios published with the WCAG definition and its usual examples.
const { parse, ratio } = (globalThis as any).pageContrast;

describe("contrast ratio", () => {
  it.each([
    ["#000000", "#ffffff", 21],
    ["#ffffff", "#ffffff", 1],
    ["#767676", "#ffffff", 4.54],
    ["#777777", "#ffffff", 4.48],
    ["rgb(0, 160, 105)", "rgb(255, 255, 255)", 3.37],
    ["color(srgb 1 1 1)", "#595959", 7.0],
  ])("%s on %s is %d:1", (fg, bg, expected) => {
    expect(ratio(parse(fg), parse(bg))).toBeCloseTo(expected, 2);
  });

  it("reads the alpha of a colour", () => {
    expect(parse("rgba(0, 0, 0, 0.5)")).toEqual({ r: 0, g: 0, b: 0, a: 0.5 });
    expect(parse("color(srgb 1 0 0 / 0.25)")).toEqual({ r: 255, g: 0, b: 0, a: 0.25 });
  });
});
