import type { JSX } from "solid-js";

export interface ButtonProps {
  color?: "primary" | "secondary";
  type?: "default" | "link";
  disabled?: boolean;
  onClick?: () => void;
  // Makes the button the submit button of its form.
  submit?: boolean;
  children: JSX.Element;
}

// The darker shades of the palette's green and grey, so that every label
// reads at 4.5:1 or more at rest and on hover.
function look(p: ButtonProps): string {
  if (p.type === "link") {
    return p.color === "secondary" ? "text-grey-600 hover:text-grey-700" : "text-deep hover:text-darkest";
  }
  if (p.color === "secondary") return "font-bold text-white bg-grey-500 hover:bg-grey-600";
  if (p.color !== "primary" && p.disabled) return "font-bold text-white bg-grey-300";
  return "font-bold text-white bg-deep hover:bg-darkest";
}

export function Button(props: ButtonProps) {
  return (
    <button
      type={props.submit ? "submit" : "button"}
      class={`rounded-full px-8 py-3 text-lg transition-colors ${look(props)}`}
      disabled={props.disabled}
      onClick={() => props.onClick?.()}
    >
      {props.children}
    </button>
  );
}
