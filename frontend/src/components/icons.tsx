// Line icons drawn in the current text colour.
import type { JSX } from "solid-js";

type IconProps = { class?: string };

function Line(props: IconProps & { children: JSX.Element; width?: number }) {
  return (
    <svg
      class={props.class}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={props.width ?? 1.5}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}

export const GlobeIcon = (p: IconProps) => (
  <Line class={p.class}>
    <circle cx="12" cy="12" r="9" />
    <ellipse cx="12" cy="12" rx="3.8" ry="9" />
    <path d="M3 12h18M4.3 7.5h15.4M4.3 16.5h15.4" />
  </Line>
);

// A door standing open, the arrow leaving through it to the right.
export const SignOutIcon = (p: IconProps) => (
  <Line class={p.class}>
    <path d="M14 8V5a1.5 1.5 0 0 0-1.5-1.5h-6A1.5 1.5 0 0 0 5 5v14a1.5 1.5 0 0 0 1.5 1.5h6A1.5 1.5 0 0 0 14 19v-3" />
    <path d="M9.5 12H21M17.5 8.5 21 12l-3.5 3.5" />
  </Line>
);

export const BackArrowIcon = (p: IconProps) => (
  <Line class={p.class}>
    <path d="M20 12H4M10 6l-6 6 6 6" />
  </Line>
);

export const PersonIcon = (p: IconProps) => (
  <Line class={p.class}>
    <circle cx="12" cy="8" r="4" />
    <path d="M4.5 20.5c0-4.1 3.4-6.5 7.5-6.5s7.5 2.4 7.5 6.5" />
  </Line>
);

// An office block with windows beside a lower wing.
export const BuildingIcon = (p: IconProps) => (
  <Line class={p.class}>
    <path d="M2.5 21h19" />
    <path d="M4.5 21V4.5A1.5 1.5 0 0 1 6 3h7.5A1.5 1.5 0 0 1 15 4.5V21" />
    <path d="M15 10h3.5A1.5 1.5 0 0 1 20 11.5V21" />
    <path d="M7.5 7h1.5M10.5 7H12M7.5 10.5h1.5M10.5 10.5H12M7.5 14h1.5M10.5 14H12M17 14h.5M17 17h.5" />
    <path d="M8.5 21v-3h2.5v3" />
  </Line>
);

export const DocumentsIcon = (p: IconProps) => (
  <Line class={p.class}>
    <path d="M8.5 6.5V4.5A1.5 1.5 0 0 1 10 3h5.8l4.2 4.2v9.3a1.5 1.5 0 0 1-1.5 1.5H16" />
    <path d="M15.5 3v4.5H20" />
    <path d="M4 8.5A1.5 1.5 0 0 1 5.5 7h5.8l4.2 4.2v8.3a1.5 1.5 0 0 1-1.5 1.5h-8.5A1.5 1.5 0 0 1 4 19.5z" />
    <path d="M11 7v4.5h4.5" />
  </Line>
);

export const CrossIcon = (p: IconProps) => (
  <Line class={p.class} width={2}>
    <path d="M7 7l10 10M17 7 7 17" />
  </Line>
);

export const CircledCrossIcon = (p: IconProps) => (
  <Line class={p.class}>
    <circle cx="12" cy="12" r="9" />
    <path d="M9 9l6 6M15 9l-6 6" />
  </Line>
);

// A faint full ring with its upper-left quarter drawn at full colour.
export const SpinnerRing = (p: IconProps) => (
  <svg class={p.class} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="3" aria-hidden="true">
    <circle cx="12" cy="12" r="10" opacity="0.2" />
    <path d="M2 12A10 10 0 0 1 12 2" />
  </svg>
);
