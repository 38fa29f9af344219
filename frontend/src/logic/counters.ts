import plane from "../assets/counters/plane.svg";
import train from "../assets/counters/train.svg";
import car from "../assets/counters/car.svg";
import page from "../assets/counters/page.svg";
import water from "../assets/counters/water.svg";
import type { UnitFamily } from "./figures";

export interface CounterLook {
  icon: string;
  label: string;
  family: UnitFamily;
}

const looks: Record<string, CounterLook> = {
  plane: { icon: plane, label: "Avion", family: "meter" },
  train: { icon: train, label: "Train", family: "meter" },
  car: { icon: car, label: "Voiture", family: "meter" },
  page: { icon: page, label: "Pages A4", family: "page" },
  water: { icon: water, label: "Eau", family: "liter" },
};

// A name the page does not know is shown like the first row.
export function counterLook(name: string): CounterLook {
  return Object.hasOwn(looks, name) ? looks[name] : looks.plane;
}
