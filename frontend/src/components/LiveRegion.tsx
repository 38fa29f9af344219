// The page's one polite live region: what a screen reader should say
// without the focus moving there (a new screen, files added, progress, the
// outcome of an upload).
import { createSignal } from "solid-js";

// Long enough for screen readers to notice the region emptied first, so that
// the same words said twice in a row are heard twice.
const SAY_AFTER_MS = 100;

const [message, setMessage] = createSignal("");
let waiting: string[] = [];
let timer: ReturnType<typeof setTimeout> | undefined;

// Words said close together are said together, none lost.
export function announce(text: string): void {
  const said = text.trim();
  if (!said) return;
  waiting.push(said);
  clearTimeout(timer);
  setMessage("");
  timer = setTimeout(() => {
    setMessage(waiting.join(" "));
    waiting = [];
  }, SAY_AFTER_MS);
}

export function LiveRegion() {
  return (
    <div class="sr-only" aria-live="polite" aria-atomic="true" data-live-region>
      {message()}
    </div>
  );
}
