// Shows a figure in the largest unit of its family that keeps it at 1 or
// more, rounded to one decimal.

export type UnitFamily = "gram" | "meter" | "page" | "liter";

const families: Record<UnitFamily, { step: number; units: string[] }> = {
  gram: { step: 1000, units: ["g", "kg", "T", "kT", "MT", "GT"] },
  meter: { step: 1000, units: ["m", "km"] },
  page: { step: 1, units: ["A4"] },
  liter: { step: 1000, units: ["L", "m3"] },
};

export interface Figure {
  value: string;
  unit: string;
}

export function formatFigure(value: number, family: UnitFamily): Figure {
  const { step, units } = families[family];
  const exponent = Math.floor(Math.log(value) / Math.log(step));
  const index = Number.isNaN(exponent) ? 0 : Math.min(Math.max(exponent, 0), units.length - 1);
  const shown = Math.round((value / Math.pow(step, index)) * 10) / 10;
  return { value: String(shown), unit: units[index] };
}
