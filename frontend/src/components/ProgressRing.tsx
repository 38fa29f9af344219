import { createEffect, on } from "solid-js";
import { NNBSP } from "../logic/french";
import { announce } from "./LiveRegion";

const CIRCUMFERENCE = 2 * Math.PI * 45;

// Starts at the top and fills clockwise; the gauge is one dash as long as
// the circle, pushed back by what is left to do. Screen readers hear each
// tenth as it is passed, not every step of the gauge.
export function ProgressRing(props: { progress: number; class?: string }) {
  const percent = () => Math.round(props.progress * 100);
  createEffect(
    on(
      () => Math.floor(props.progress * 10),
      (tenth, before) => {
        if (tenth > (before ?? 0)) announce(`${tenth * 10}${NNBSP}% envoyés`);
      },
      { defer: true },
    ),
  );
  return (
    <div
      class={`relative ${props.class ?? ""}`}
      role="progressbar"
      aria-label="Progression de l'envoi"
      aria-valuemin="0"
      aria-valuemax="100"
      aria-valuenow={percent()}
    >
      <svg class="h-full w-full -rotate-90" viewBox="0 0 100 100" aria-hidden="true">
        <circle cx="50" cy="50" r="45" fill="none" stroke-width="8" class="stroke-grey-200" />
        <circle
          cx="50"
          cy="50"
          r="45"
          fill="none"
          stroke="currentColor"
          stroke-width="8"
          stroke-dasharray={`${CIRCUMFERENCE} ${CIRCUMFERENCE}`}
          stroke-dashoffset={CIRCUMFERENCE * (1 - props.progress)}
          class="motion-safe:transition-[stroke-dashoffset] motion-safe:duration-150 motion-safe:ease-linear"
        />
      </svg>
      <span class="absolute inset-0 flex items-center justify-center text-3xl font-thin">{`${percent()}${NNBSP}%`}</span>
    </div>
  );
}
