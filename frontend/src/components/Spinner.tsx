import { SpinnerRing } from "./icons";

export function Spinner(props: { class?: string }) {
  return (
    <div class={`flex justify-center ${props.class ?? ""}`} role="status" aria-label="Chargement">
      <SpinnerRing class="h-16 w-16 animate-spin text-accent" />
    </div>
  );
}
