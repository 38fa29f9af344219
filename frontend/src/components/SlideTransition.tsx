import type { JSX } from "solid-js";
import { Transition } from "solid-transition-group";
import { reducedMotion } from "./motion";
import { withdrawFrom } from "./LiveRegion";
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
//
// A screen that leaves without ever having been drawn (`data-unseen`) goes at
// once, and the screen that takes its place comes at once: a slide away from
// something nobody saw would only hold the new screen back by 200 ms.
export function SlideTransition(props: { children: JSX.Element }) {
  // The leaving screen's exit runs just before the incoming screen's
  // `onBeforeEnter`, in the same turn.
  let afterUnseen = false;
  const atOnce = new WeakSet<Element>();
  return (
    <Transition
      onBeforeEnter={(el) => {
        if (afterUnseen) atOnce.add(el);
        afterUnseen = false;
      }}
      onEnter={(el, done) => {
        enterScreen(el);
        if (atOnce.delete(el)) {
          done();
          return;
        }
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
        withdrawFrom(el);
        if (el.hasAttribute("data-unseen")) {
          afterUnseen = true;
          // A change that brings no screen in leaves nothing behind.
          queueMicrotask(() => (afterUnseen = false));
          done();
          return;
        }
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
