import type { JSX } from "solid-js";
import { Transition } from "solid-transition-group";

// Both screens move at once: the incoming one from 2rem to the left, the
// outgoing one 2rem to the right, each fading, for 200 ms. The same
// direction serves forward and back steps. A leaving screen takes no clicks.
export function SlideTransition(props: { children: JSX.Element }) {
  return (
    <Transition
      enterActiveClass="transition-all duration-200 ease-linear"
      enterClass="opacity-0 -translate-x-8"
      enterToClass="opacity-100 translate-x-0"
      exitActiveClass="pointer-events-none transition-all duration-200 ease-linear"
      exitClass="opacity-100 translate-x-0"
      exitToClass="opacity-0 translate-x-8"
    >
      {props.children}
    </Transition>
  );
}
