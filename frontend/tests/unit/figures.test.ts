import { describe, expect, it } from "vitest";
import { figureText, formatFigure, type UnitFamily } from "../../src/logic/figures";
import { counterLook } from "../../src/logic/counters";
import { counted, frenchNumber, frenchRate, frenchSize, frenchTimeLeft } from "../../src/logic/french";

// Written with visible marks: "_" for the narrow no-break space between
// groups of thousands, "~" for the no-break space before a unit.
const marked = (text: string) => text.replace(/\u202f/g, "_").replace(/\u00a0/g, "~");

describe("formatFigure", () => {
  const cases: Array<[number, UnitFamily, string, string]> = [
    [0, "gram", "0", "g"],
    [0.5, "gram", "0,5", "g"],
    [1234, "gram", "1,2", "kg"],
    [2000, "gram", "2", "kg"],
    // Rounding up to the next thousand does not change the unit.
    [999999.9, "gram", "1_000", "kg"],
    [999.96, "gram", "1_000", "g"],
    [999.94, "gram", "999,9", "g"],
    [3.5e15, "gram", "3,5", "Gt"],
    // Past the largest unit the figure grows instead.
    [3.5e18, "gram", "3_500", "Gt"],
    // Exact powers of the step change unit; French unit symbols.
    [1000, "gram", "1", "kg"],
    [1e6, "gram", "1", "t"],
    [1e9, "gram", "1", "kt"],
    [1e12, "gram", "1", "Mt"],
    [0.04, "gram", "0", "g"],
    // No logarithm for these: the first unit, with a true minus sign.
    [-5, "gram", "\u22125", "g"],
    [-0.04, "gram", "0", "g"],
    [12, "meter", "12", "m"],
    [1500, "meter", "1,5", "km"],
    [2e9, "meter", "2_000_000", "km"],
    [1, "page", "1", "A4"],
    [0, "page", "0", "A4"],
    [250.26, "page", "250,3", "A4"],
    [0.25, "liter", "0,3", "L"],
    [12345, "liter", "12,3", "m³"],
  ];
  it.each(cases)("%d in the %s family shows %s %s", (value, family, shown, unit) => {
    const figure = formatFigure(value, family);
    expect({ value: marked(figure.value), unit: figure.unit }).toEqual({ value: shown, unit });
  });

  it("keeps a figure and its unit together", () => {
    expect(marked(figureText(formatFigure(12345, "liter")))).toBe("12,3~m³");
  });
});

describe("French figures and counts", () => {
  it.each([
    [0, "0"],
    [7, "7"],
    [999, "999"],
    [1000, "1_000"],
    [12345.67, "12_345,7"],
    [0.05, "0,1"],
    [Infinity, "Infinity"],
  ])("%d is written %s", (value, text) => {
    expect(marked(frenchNumber(value))).toBe(text);
  });

  it.each([
    [0, "0~fichier"],
    [1, "1~fichier"],
    [2, "2~fichiers"],
    [1500, "1_500~fichiers"],
  ])("%d takes the right number", (n, text) => {
    expect(marked(counted(n, "fichier", "fichiers"))).toBe(text);
  });

  it.each([
    [0, "0~o"],
    [999, "999~o"],
    [1000, "1~ko"],
    [999_960, "1~Mo"],
    [1_234_567_890, "1,2~Go"],
    [512 * 2 ** 30, "549,8~Go"],
    [3e15, "3_000~To"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(marked(frenchSize(bytes))).toBe(text);
  });
});

describe("an upload's rate and time left in French", () => {
  it.each([
    [412_345_678, "410~Mo/s"],
    [12_345_678, "12~Mo/s"],
    [1_234_567, "1,2~Mo/s"],
    [999_600, "1~Mo/s"],
    [850, "850~o/s"],
    [2_500_000_000, "2,5~Go/s"],
  ])("%d bytes a second read %s", (rate, text) => {
    expect(marked(frenchRate(rate))).toBe(text);
  });

  it.each([
    [3, "quelques secondes"],
    [12, "environ 10~s"],
    [36, "environ 40~s"],
    [50, "environ 50~s"],
    [56, "environ 1~min"],
    [200, "environ 3~min"],
    [3570, "environ 1~h"],
    [4800, "environ 1~h 20~min"],
  ])("%d s left read %s", (seconds, text) => {
    expect(marked(frenchTimeLeft(seconds))).toBe(text);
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
