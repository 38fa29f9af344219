// The page's one polite live region: what a screen reader should say
// without the focus moving there (a new screen, files added, progress, the
// outcome of an upload).
import { createSignal } from "solid-js";

// Long enough for screen readers to notice the region emptied first, so that
// the same words said twice in a row are heard twice.
const SAY_AFTER_MS = 100;

const [message, setMessage] = createSignal("");
// `from`: the element the words are about, when they are about one.
let waiting: { said: string; from?: Element }[] = [];
let timer: ReturnType<typeof setTimeout> | undefined;

// Words said close together are said together, none lost while what they
// are about (`from`) stays on screen.
export function announce(text: string, from?: Element): void {
  const said = text.trim();
  if (!said) return;
  waiting.push({ said, from });
  clearTimeout(timer);
  setMessage("");
  timer = setTimeout(() => {
    setMessage(waiting.map((w) => w.said).join(" "));
    waiting = [];
  }, SAY_AFTER_MS);
}

// A screen that leaves before its words were said takes them along. A
// cancel that answers within the wait (the page's timers run late on a busy
// machine) would otherwise have the progress screen's name and percentages
// said after the cancel, and kept in the region, once the screen has gone.
export function withdrawFrom(screen: Element): void {
  waiting = waiting.filter((w) => !w.from || !screen.contains(w.from));
}

export function LiveRegion() {
  return (
    <div class="sr-only" aria-live="polite" aria-atomic="true" data-live-region>
      {message()}
    </div>
  );
}
