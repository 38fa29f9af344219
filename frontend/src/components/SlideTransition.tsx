import type { JSX } from "solid-js";
import { Transition } from "solid-transition-group";
import { reducedMotion } from "./motion";
import { enterScreen } from "./screen-focus";

const SLIDE_MS = 200;
// The slide never holds a screen longer than this. A CSS transition whose
// end event never comes (WebKit drops it when a transition is restarted or
// the view is not painted) would otherwise leave the outgoing screen in the
// page for good: invisible, yet still read by assistive technologies and
// still holding buttons of the same names as the new screen's.
const SLIDE_LIMIT_MS = SLIDE_MS + 300;

const OFFSET = "2rem";

function slide(el: Element, frames: Keyframe[], done: () => void) {
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    clearTimeout(limit);
    done();
  };
  const limit = setTimeout(end, SLIDE_LIMIT_MS);
  if (typeof el.animate !== "function" || reducedMotion()) {
    end();
    return;
  }
  el.animate(frames, { duration: SLIDE_MS, easing: "linear", fill: "backwards" }).finished.then(end, end);
}

// Both screens move at once: the incoming one from 2rem to the left, the
// outgoing one 2rem to the right, each fading, for 200 ms. The same
// direction serves forward and back steps. A leaving screen takes no clicks
// and is out of the accessibility tree from its first frame; the incoming
// one takes the focus at once.
export function SlideTransition(props: { children: JSX.Element }) {
  return (
    <Transition
      onEnter={(el, done) => {
        enterScreen(el);
        slide(
          el,
          [
            { opacity: 0, transform: `translateX(-${OFFSET})` },
            { opacity: 1, transform: "translateX(0)" },
          ],
          done,
        );
      }}
      onExit={(el, done) => {
        if (el instanceof HTMLElement) {
          el.inert = true;
          el.style.pointerEvents = "none";
        }
        slide(
          el,
          [
            { opacity: 1, transform: "translateX(0)" },
            { opacity: 0, transform: `translateX(${OFFSET})` },
          ],
          () => {
            // Stays transparent until it is taken out of the page.
            if (el instanceof HTMLElement) el.style.opacity = "0";
            done();
          },
        );
      }}
    >
      {props.children}
    </Transition>
  );
}
