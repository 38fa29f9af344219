import { describe, expect, it } from "vitest";
import { formatFigure, type UnitFamily } from "../../src/logic/figures";
import { counterLook } from "../../src/logic/counters";

describe("formatFigure", () => {
  const cases: Array<[number, UnitFamily, string, string]> = [
    // The examples the screens are built on.
    [0, "gram", "0", "g"],
    [0.5, "gram", "0.5", "g"],
    [1234, "gram", "1.2", "kg"],
    [2000, "gram", "2", "kg"],
    [999999.9, "gram", "1000", "kg"],
    [3.5e15, "gram", "3.5", "GT"],
    // Past the largest unit the figure grows instead.
    [3.5e18, "gram", "3500", "GT"],
    // Exact powers of the step change unit.
    [1000, "gram", "1", "kg"],
    [1e6, "gram", "1", "T"],
    [1e9, "gram", "1", "kT"],
    [1e12, "gram", "1", "MT"],
    [999.94, "gram", "999.9", "g"],
    [999.96, "gram", "1000", "g"],
    [0.04, "gram", "0", "g"],
    // No logarithm for these: the first unit.
    [-5, "gram", "-5", "g"],
    [12, "meter", "12", "m"],
    [1500, "meter", "1.5", "km"],
    [2e9, "meter", "2000000", "km"],
    [1, "page", "1", "A4"],
    [0, "page", "0", "A4"],
    [250.26, "page", "250.3", "A4"],
    [0.25, "liter", "0.3", "L"],
    [12345, "liter", "12.3", "m3"],
  ];
  it.each(cases)("%d in the %s family shows %s %s", (value, family, shown, unit) => {
    expect(formatFigure(value, family)).toEqual({ value: shown, unit });
  });
});

describe("counterLook", () => {
  it.each([
    ["plane", "plane", "meter"],
    ["train", "train", "meter"],
    ["car", "car", "meter"],
    ["page", "page", "page"],
    ["water", "water", "liter"],
    // Unknown names, including ones that are keys of every object.
    ["boat", "plane", "meter"],
    ["constructor", "plane", "meter"],
  ])("%s shows the %s icon in the %s family", (name, icon, family) => {
    const look = counterLook(name);
    expect(look.icon).toContain(icon);
    expect(look.family).toBe(family);
  });
});
