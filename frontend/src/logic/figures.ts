// Shows a figure in the largest unit of its family that keeps it at 1 or
// more, rounded to one decimal, written the French way.
import { frenchNumber, NBSP } from "./french";

export type UnitFamily = "gram" | "meter" | "page" | "liter";

const families: Record<UnitFamily, { step: number; units: string[] }> = {
  gram: { step: 1000, units: ["g", "kg", "t", "kt", "Mt", "Gt"] },
  meter: { step: 1000, units: ["m", "km"] },
  page: { step: 1, units: ["A4"] },
  liter: { step: 1000, units: ["L", "m³"] },
};

export interface Figure {
  value: string;
  unit: string;
}

export function formatFigure(value: number, family: UnitFamily): Figure {
  const { step, units } = families[family];
  const exponent = Math.floor(Math.log(value) / Math.log(step));
  const index = Number.isNaN(exponent) ? 0 : Math.min(Math.max(exponent, 0), units.length - 1);
  return { value: frenchNumber(value / Math.pow(step, index)), unit: units[index] };
}

// The figure and its unit as one piece of text that never breaks apart.
export function figureText(figure: Figure): string {
  return `${figure.value}${NBSP}${figure.unit}`;
}
