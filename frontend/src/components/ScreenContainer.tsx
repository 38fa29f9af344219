import type { JSX } from "solid-js";

// Every screen lays out in a column over the whole screen area; screens are
// stacked so that two can overlap while they slide. A screen kept from view
// (`unseen`) is marked for the slide, which changes it at once.
export function ScreenContainer(props: { class?: string; unseen?: boolean; children: JSX.Element }) {
  return (
    <div
      class={`absolute top-0 left-0 flex h-full w-screen flex-col p-8 ${props.unseen ? "invisible" : ""} ${props.class ?? ""}`}
      data-unseen={props.unseen ? "" : undefined}
    >
      {props.children}
    </div>
  );
}
