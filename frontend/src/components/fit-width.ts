import { onCleanup } from "solid-js";

// A figure never breaks over two lines and never spills out of its place:
// too wide for its box, its text is set smaller (down to half its size) so
// that the whole figure shows. Sizes inside the element given in em follow.
// Measured once the element is laid out and again when the fonts have come,
// since a figure set in the fallback font has another width.
const SMALLEST = 0.5;

export function fitWidth(el: HTMLElement): void {
  const fit = () => {
    el.style.fontSize = "";
    const room = el.clientWidth;
    if (room === 0) return;
    const size = parseFloat(getComputedStyle(el).fontSize);
    // The width does not follow the size exactly (rounding, kerning): a few
    // steps down until it fits.
    for (let scale = 1, step = 0; el.scrollWidth > room && scale > SMALLEST && step < 6; step++) {
      scale = Math.max(SMALLEST, scale * (room / el.scrollWidth) * 0.98);
      el.style.fontSize = `${size * scale}px`;
    }
  };
  const observer = new ResizeObserver(fit);
  observer.observe(el);
  document.fonts?.ready.then(fit, () => {});
  onCleanup(() => observer.disconnect());
}
