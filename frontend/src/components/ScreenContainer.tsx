import type { JSX } from "solid-js";

// Every screen lays out in a column over the whole screen area; screens are
// stacked so that two can overlap while they slide.
export function ScreenContainer(props: { class?: string; children: JSX.Element }) {
  return <div class={`absolute top-0 left-0 flex h-full w-screen flex-col p-8 ${props.class ?? ""}`}>{props.children}</div>;
}
