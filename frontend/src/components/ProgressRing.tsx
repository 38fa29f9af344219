import { createEffect, on, onCleanup, untrack } from "solid-js";
import { NNBSP } from "../logic/french";
import { createGlide, type Glide } from "../logic/glide";
import { announce } from "./LiveRegion";
import { reducedMotion } from "./motion";

const CIRCUMFERENCE = 2 * Math.PI * 45;
const FINISHING = "Finalisation…";
// The gauge glides 150 ms to each new progress, linearly, drawn at most
// every 33 ms (about 30 frames a second) and only when its end has moved by
// half a unit of the 100-unit drawing (about a pixel at 12rem).
const GAUGE_MOTION = { durationMs: 150, frameMs: 33, minStep: 0.5 };

// Starts at the top and fills clockwise; the gauge is one dash as long as
// the circle, pushed back by what is left to do. Screen readers hear each
// tenth as it is passed, not every step of the gauge.
// `finishing`: the last byte is sent and the answer has not come; the ring
// says so instead of standing at 100 %.
export function ProgressRing(props: { progress: number; finishing?: boolean; class?: string }) {
  let ring: HTMLDivElement | undefined;
  const percent = () => Math.round(props.progress * 100);
  createEffect(
    on(
      () => Math.floor(props.progress * 10),
      (tenth, before) => {
        if (tenth > (before ?? 0)) announce(`${tenth * 10}${NNBSP}% envoyés`, ring);
      },
      { defer: true },
    ),
  );
  const offset = (progress: number) => CIRCUMFERENCE * (1 - progress);
  let glide: Glide | undefined;
  const moveGauge = (gauge: SVGCircleElement) => {
    glide = createGlide(
      offset(untrack(() => props.progress)),
      (value) => gauge.setAttribute("stroke-dashoffset", String(value)),
      GAUGE_MOTION,
    );
  };
  createEffect(
    on(
      () => props.progress,
      (progress) => glide?.set(offset(progress), !reducedMotion()),
      { defer: true },
    ),
  );
  onCleanup(() => glide?.stop());
  return (
    <div
      ref={ring}
      class={`relative ${props.class ?? ""}`}
      role="progressbar"
      aria-label="Progression de l'envoi"
      aria-valuemin="0"
      aria-valuemax="100"
      aria-valuenow={percent()}
      aria-valuetext={props.finishing ? FINISHING : undefined}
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
          ref={moveGauge}
        />
      </svg>
      <span class={`absolute inset-0 flex items-center justify-center ${props.finishing ? "text-lg" : "text-3xl font-thin"}`}>
        {props.finishing ? FINISHING : `${percent()}${NNBSP}%`}
      </span>
    </div>
  );
}
