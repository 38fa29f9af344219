import { onCleanup, onMount } from "solid-js";

// Escape means "Retour" on the screens that have it. A key that something
// else took (an open list, a text being composed) or that comes with a
// modifier is left alone.
export function useEscape(action: () => void): void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || e.defaultPrevented || e.isComposing) return;
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    e.preventDefault();
    action();
  };
  onMount(() => document.addEventListener("keydown", onKey));
  onCleanup(() => document.removeEventListener("keydown", onKey));
}
