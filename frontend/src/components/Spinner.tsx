import { SpinnerRing } from "./icons";

// Only a sign that something goes on: each screen that shows it says in its
// own words what the user waits for. Still under reduced motion.
export function Spinner(props: { class?: string }) {
  return (
    <div class={`flex justify-center ${props.class ?? ""}`} aria-hidden="true">
      <SpinnerRing class="h-16 w-16 text-accent motion-safe:animate-spin" />
    </div>
  );
}
